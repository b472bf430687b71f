#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "bridge/call.hpp"
#include "bridge/router.hpp"

namespace linkhaven::app {

/// The host's way of speaking first. Whatever the page must hear about (an address another program
/// handed over, later a change from elsewhere) is queued here; the page is woken and takes the
/// queue with "take_host_events". Events wait until the page takes them, so none is lost while the
/// page is still starting or loading again. Safe from any thread.
class HostEvents {
public:
    /// Called (on the thread that pushed) after each push: the platform wakes the page.
    using Wake = std::function<void()>;

    /// At most `capacity` events wait; beyond that the oldest give way, so a page that never takes
    /// them cannot make the host grow without end.
    explicit HostEvents(std::size_t capacity = 1000);

    void set_wake(Wake wake);
    /// Queues {"type": type, ...payload} and wakes the page.
    void push(const std::string& type, bridge::Json payload = bridge::Json::object());
    /// Every waiting event, oldest first; the queue is empty afterwards.
    bridge::Json take();
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::deque<bridge::Json> queue_;
    std::size_t capacity_;
    Wake wake_;
};

/// The name of the window event that tells the page to take the queue.
inline constexpr const char* kHostEventsWakeName = "linkhaven-host-events";

/// Registers "take_host_events" (main thread): answers the waiting events as an array.
void register_host_event_commands(bridge::Router& router, HostEvents& events);

}  // namespace linkhaven::app
