#pragma once

#include <functional>

#include "app/file_commands.hpp"
#include "bridge/router.hpp"
#include "sync/sync_folder.hpp"

namespace linkhaven::sync {

/// Registers the page's commands for the shared folder. The page names files only by device and
/// name (checked by `valid_name`), never by path; only the user's choice in the folder dialog names
/// a path. File contents travel as base64.
///   "sync_state" → {folder, device, problem}
///   "sync_choose_folder" → the state after the choice, or null when cancelled
///   "sync_stop" → the state (the folder keeps its files)
///   "sync_list" → [{device, name, size, modified, own}]
///   "sync_read" {device, name} → base64
///   "sync_write" {name, data} → null; "sync_remove" {names} → null
/// `watch_area` is called on the main thread whenever the area to watch changes (nothing: stop).
void register_sync_commands(bridge::Router& router, SyncFolder& folder, app::FileDialogs& dialogs,
                            bridge::Executor& executor,
                            std::function<void(std::optional<std::filesystem::path>)> watch_area);

/// The largest file the page is handed: a snapshot of far more bookmarks than anyone keeps.
inline constexpr std::uintmax_t kMaxSyncFileBytes = 256u * 1024u * 1024u;

}  // namespace linkhaven::sync
