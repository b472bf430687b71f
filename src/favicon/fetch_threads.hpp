#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace linkhaven::favicon {

/// Threads of their own for network fetches, so that a slow or stalled server never holds a thread
/// that SQL or the openers need. At most `max_threads` run at once; more jobs wait in line. Each job
/// is handed the cancel flag, which shutdown() sets.
class FetchThreads {
public:
    using Job = std::function<void(const std::atomic<bool>& cancel)>;

    explicit FetchThreads(int max_threads = 4);
    /// Shuts down with no wait: running jobs see the cancel flag and end on their own.
    ~FetchThreads();
    FetchThreads(const FetchThreads&) = delete;
    FetchThreads& operator=(const FetchThreads&) = delete;

    /// False once shut down (the job is dropped) or when no thread could be started for it.
    bool submit(Job job);
    /// Drops the jobs still in line, cancels the running ones and waits up to `wait` for them to
    /// end. Returns true when none is left running. Later submits are refused.
    bool shutdown(std::chrono::milliseconds wait);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        std::deque<Job> queue;
        int running = 0;
        bool stopped = false;
        std::atomic<bool> cancel{false};
    };
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;  // shared with the threads, which may outlive this object
    int max_threads_;
};

}  // namespace linkhaven::favicon
