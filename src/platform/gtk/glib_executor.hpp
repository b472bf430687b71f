#pragma once

#include <functional>

#include <glib.h>

#include "bridge/call.hpp"

namespace linkhaven::platform::gtk {

/// Queues `task` on the default main context, from any thread; it runs on the thread that runs the
/// main loop, later, never in place.
void queue_on_main(std::function<void()> task);

/// Runs main-thread work on the default GLib main context and worker work on a GThreadPool.
/// Destroying it waits for queued worker tasks, so no task outlives what it captured.
class GlibExecutor final : public bridge::Executor {
public:
    explicit GlibExecutor(int max_workers = 4);
    ~GlibExecutor() override;
    GlibExecutor(const GlibExecutor&) = delete;
    GlibExecutor& operator=(const GlibExecutor&) = delete;

    void run_on_main(std::function<void()> task) override;
    void run_on_worker(std::function<void()> task) override;

private:
    GThreadPool* pool_;
};

}  // namespace linkhaven::platform::gtk
