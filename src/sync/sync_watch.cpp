/*
 * Holds one GIO monitor for the area and one for each folder directly in it, and turns their
 * bursts of events into single calls of `changed_`. An event starts the settle timer, and when
 * that runs out the monitors are rebuilt and the callback is called; a slower rescan timer does
 * the same without any event. While the area is missing, a short timer looks for it instead of
 * monitors. The timers and signals hold a plain pointer to this object, so they must be removed
 * before it goes away.
 */
#include "sync/sync_watch.hpp"

#include <system_error>
#include <utility>

namespace linkhaven::sync {

namespace fs = std::filesystem;

SyncWatch::SyncWatch(Changed changed, unsigned rescan_seconds, unsigned settle_ms)
    : changed_(std::move(changed)), rescan_seconds_(rescan_seconds), settle_ms_(settle_ms) {}

SyncWatch::~SyncWatch() {
    disarm();
    // disarm() leaves the rescan timer alone because arm() runs it from within that timer, so it
    // is removed separately here and in watch().
    if (rescan_source_) g_source_remove(rescan_source_);
}

void SyncWatch::watch(std::optional<fs::path> area) {
    area_ = std::move(area);
    disarm();
    if (rescan_source_) g_source_remove(std::exchange(rescan_source_, 0));
    if (!area_) return;
    arm();
    rescan_source_ = g_timeout_add_seconds(rescan_seconds_, on_rescan, this);
}

void SyncWatch::disarm() {
    for (auto& monitor : monitors_) {
        // Disconnected first, so that a monitor still referenced elsewhere can no longer call into
        // this object.
        g_signal_handlers_disconnect_by_data(monitor.get(), this);
        g_file_monitor_cancel(monitor.get());
    }
    monitors_.clear();
    // The id is set to zero as it is taken, so a timer is not removed twice.
    if (settle_source_) g_source_remove(std::exchange(settle_source_, 0));
    if (missing_source_) g_source_remove(std::exchange(missing_source_, 0));
}

// Starts from nothing each time, so repeated calls do not double the monitors. Only one level is
// walked: an area with two device folders gets three monitors.
void SyncWatch::arm() {
    disarm();
    if (!area_) return;
    std::error_code ec;
    if (!fs::is_directory(*area_, ec)) {
        missing_source_ = g_timeout_add_seconds(2, on_missing, this);
        return;
    }
    std::vector<fs::path> folders{*area_};
    for (fs::directory_iterator it(*area_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) folders.push_back(it->path());
    }
    for (const auto& folder : folders) {
        auto file = glib::adopt(g_file_new_for_path(folder.c_str()));
        GError* error = nullptr;
        GFileMonitor* monitor = g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
        if (!monitor) {
            // The rescan still finds what changes there.
            if (error) g_error_free(error);
            continue;
        }
        g_signal_connect(monitor, "changed", G_CALLBACK(on_event), this);
        monitors_.push_back(glib::adopt(monitor));
    }
}

void SyncWatch::on_event(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
    static_cast<SyncWatch*>(self)->soon();
}

// A copy arriving from another computer makes several events (created, changed, renamed); the page
// hears of them once they settle.
void SyncWatch::soon() {
    // Each event restarts the wait: with 150 ms, events at 0, 100 and 200 ms lead to one call at
    // about 350 ms.
    if (settle_source_) g_source_remove(settle_source_);
    settle_source_ = g_timeout_add(settle_ms_, on_settled, this);
}

gboolean SyncWatch::on_settled(gpointer data) {
    auto* self = static_cast<SyncWatch*>(data);
    // Cleared before arm(), whose disarm() would otherwise remove the timer that is running right
    // now.
    self->settle_source_ = 0;
    // A new device folder needs a monitor of its own.
    self->arm();
    if (self->changed_) self->changed_();
    return G_SOURCE_REMOVE;
}

gboolean SyncWatch::on_missing(gpointer data) {
    auto* self = static_cast<SyncWatch*>(data);
    std::error_code ec;
    // The chosen folder back is enough: the page's next round makes this computer's folder in it.
    if (!self->area_ || !fs::is_directory(self->area_->parent_path(), ec)) return G_SOURCE_CONTINUE;
    self->missing_source_ = 0;
    // If only the parent is back, arm() starts a new missing timer, so the search goes on until
    // the area itself exists.
    self->arm();
    if (self->changed_) self->changed_();
    return G_SOURCE_REMOVE;
}

gboolean SyncWatch::on_rescan(gpointer data) {
    auto* self = static_cast<SyncWatch*>(data);
    // This also drops a pending settle timer; nothing is lost, as the callback follows at once.
    self->arm();
    if (self->changed_) self->changed_();
    return G_SOURCE_CONTINUE;
}

}  // namespace linkhaven::sync
