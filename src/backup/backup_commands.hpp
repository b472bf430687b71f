#pragma once

#include "backup/backups.hpp"
#include "bridge/router.hpp"

namespace linkhaven::backup {

/// Registers "list_backups", "backup_now" and "restore_backup" (all on a worker: they read and
/// write whole database files). The folder must outlive the router's use.
void register_backup_commands(bridge::Router& router, BackupFolder& folder);

bridge::Json to_json(const BackupInfo& info);

}  // namespace linkhaven::backup
