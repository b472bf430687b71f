/*
 * Holds a bounded queue of JSON events between the threads that push and the page that takes. One
 * mutex guards both the queue and the wake callback.
 */
#include "app/host_events.hpp"

#include <utility>

namespace linkhaven::app {

// A capacity of 0 becomes 1, because push trims after appending and would otherwise drop the event
// it just queued.
HostEvents::HostEvents(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void HostEvents::set_wake(Wake wake) {
    const std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void HostEvents::push(const std::string& type, bridge::Json payload) {
    bridge::Json event = bridge::Json::object();
    event["type"] = type;
    // The type argument wins over a "type" key in the payload; a payload that is not an object
    // adds nothing.
    if (payload.is_object()) {
        for (auto& [key, value] : payload.items()) {
            if (key != "type") event[key] = std::move(value);
        }
    }
    Wake wake;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
        while (queue_.size() > capacity_) queue_.pop_front();
        wake = wake_;
    }
    // Outside the lock: the wake may call straight back into take().
    if (wake) wake();
}

bridge::Json HostEvents::take() {
    std::deque<bridge::Json> taken;
    {
        const std::lock_guard lock(mutex_);
        // Swapping keeps the lock short: the array is built after its release.
        taken.swap(queue_);
    }
    bridge::Json list = bridge::Json::array();
    for (auto& event : taken) list.push_back(std::move(event));
    return list;
}

std::size_t HostEvents::waiting() const {
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

void register_host_event_commands(bridge::Router& router, HostEvents& events) {
    router.add_host_command(
        "take_host_events", bridge::RunsOn::MainThread,
        [&events](const bridge::Call&, const bridge::Reply& reply) { reply.resolve(events.take()); });
}

}  // namespace linkhaven::app
