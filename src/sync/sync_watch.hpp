#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "glib/handles.hpp"

namespace linkhaven::sync {

/// Watches the shared folder's area (<folder>/linkhaven and each device folder in it) with GIO's file
/// monitor and calls `changed` shortly after files there change, plus once every `rescan_seconds`:
/// a folder on a network share or one the file-sync tool fills may change without telling the
/// monitor, and a removed folder that comes back is watched again at the next rescan. Main thread
/// only; `changed` runs on the main thread.
class SyncWatch {
public:
    using Changed = std::function<void()>;

    explicit SyncWatch(Changed changed, unsigned rescan_seconds = 60, unsigned settle_ms = 150);
    ~SyncWatch();
    SyncWatch(const SyncWatch&) = delete;
    SyncWatch& operator=(const SyncWatch&) = delete;

    /// Watches this area from now on; nothing stops watching.
    void watch(std::optional<std::filesystem::path> area);
    /// How many folders are watched now (the area and its device folders).
    std::size_t watched() const { return monitors_.size(); }

private:
    static void on_event(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self);
    static gboolean on_settled(gpointer self);
    static gboolean on_rescan(gpointer self);
    static gboolean on_missing(gpointer self);
    void arm();
    void disarm();
    void soon();

    Changed changed_;
    unsigned rescan_seconds_;
    unsigned settle_ms_;
    std::optional<std::filesystem::path> area_;
    std::vector<glib::g_object_ptr<GFileMonitor>> monitors_;
    guint settle_source_ = 0;
    guint rescan_source_ = 0;
    // While the area is gone (a share offline, a drive not mounted) it is looked for every few
    // seconds, so its return is noticed well before the next rescan.
    guint missing_source_ = 0;
};

}  // namespace linkhaven::sync
