#pragma once

#include <functional>
#include <string>

#include "backup/backups.hpp"
#include "backup/recovery.hpp"
#include "bridge/router.hpp"

namespace linkhaven::backup {

/// Registers "list_backups", "backup_now" and "restore_backup" (all on a worker: they read and
/// write whole database files). The folder must outlive the router's use.
void register_backup_commands(bridge::Router& router, BackupFolder& folder);

/// Registers "check_database" ({when: "start"} waits for the start's check, {when: "now"} checks
/// without a time limit; both recover a damaged file) and "open_backup_folder", which hands the
/// folder's file: address to `open`.
void register_recovery_commands(bridge::Router& router, Recovery& recovery,
                                std::function<void(const std::string& uri)> open);

bridge::Json to_json(const BackupInfo& info);
bridge::Json to_json(const RecoveryReport& report, const std::filesystem::path& folder);

}  // namespace linkhaven::backup
