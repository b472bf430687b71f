#include "favicon/fetch_threads.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace linkhaven::favicon {

FetchThreads::FetchThreads(int max_threads) : state_(std::make_shared<State>()), max_threads_(max_threads) {}

FetchThreads::~FetchThreads() { shutdown(std::chrono::milliseconds(0)); }

bool FetchThreads::submit(Job job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopped) return false;
    state_->queue.push_back(std::move(job));
    if (state_->running >= max_threads_) return true;
    ++state_->running;
    try {
        // Detached: a thread must never hold up the end of the process; it keeps its state alive.
        std::thread([state = state_] { work(state); }).detach();
    } catch (const std::system_error&) {
        --state_->running;
        if (state_->running > 0) return true;  // a running thread will take it
        state_->queue.pop_back();
        return false;
    }
    return true;
}

void FetchThreads::work(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->queue.empty()) {
        Job job = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        try {
            job(state->cancel);
        } catch (...) {
            // A job answers its own failures; nothing may end the thread abnormally.
        }
        job = nullptr;  // what the job captured is released outside the lock
        lock.lock();
    }
    --state->running;
    state->idle.notify_all();
}

bool FetchThreads::shutdown(std::chrono::milliseconds wait) {
    std::deque<Job> dropped;
    bool done;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopped = true;
        state_->cancel = true;
        dropped.swap(state_->queue);
        done = state_->idle.wait_for(lock, wait, [this] { return state_->running == 0; });
    }
    return done;  // `dropped` is released here, outside the lock
}

}  // namespace linkhaven::favicon
