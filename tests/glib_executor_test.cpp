#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/gtk/glib_executor.hpp"

namespace {

using linkhaven::platform::gtk::GlibExecutor;

/// Iterates the default main context until `done` or a generous deadline, as the event loop would.
template <typename Pred>
bool spin_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST(GlibExecutor, WorkRunsOffTheMainThreadAndAnswersComeBackOnIt) {
    // This thread owns the default context, as the GTK main thread does in the application.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    const auto main_id = std::this_thread::get_id();
    constexpr int kTasks = 200;
    std::vector<std::thread::id> worker_ids(kTasks), answer_ids(kTasks);
    std::vector<int> answered(kTasks, 0);
    std::atomic<int> remaining{kTasks};
    {
        GlibExecutor executor(4);
        for (int i = 0; i < kTasks; ++i) {
            executor.run_on_worker([&, i] {
                worker_ids[i] = std::this_thread::get_id();
                executor.run_on_main([&, i] {
                    answer_ids[i] = std::this_thread::get_id();
                    ++answered[i];
                    --remaining;
                });
            });
        }
        ASSERT_TRUE(spin_until([&] { return remaining.load() == 0; }));
    }
    g_main_context_release(nullptr);
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_NE(worker_ids[i], main_id) << i;
        EXPECT_EQ(answer_ids[i], main_id) << i;
        EXPECT_EQ(answered[i], 1) << i;
    }
}

TEST(GlibExecutor, AThrowingTaskDoesNotStopLaterOnes) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    std::atomic<int> ran{0};
    {
        GlibExecutor executor(2);
        executor.run_on_worker([] { throw std::runtime_error("worker failure"); });
        executor.run_on_main([] { throw std::runtime_error("main failure"); });
        executor.run_on_worker([&] { executor.run_on_main([&] { ++ran; }); });
        executor.run_on_main([&] { ++ran; });
        EXPECT_TRUE(spin_until([&] { return ran.load() == 2; }));
    }
    g_main_context_release(nullptr);
}

TEST(GlibExecutor, DestructionWaitsForQueuedWork) {
    std::atomic<int> finished{0};
    {
        GlibExecutor executor(1);
        for (int i = 0; i < 5; ++i) {
            executor.run_on_worker([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
        }
    }
    EXPECT_EQ(finished.load(), 5);
}

// After the main loop has ended nobody owns the main context; an answer from a worker must still
// wait for the main thread instead of running where it was sent from.
TEST(GlibExecutor, MainThreadWorkIsNeverRunInPlace) {
    const auto main_id = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    {
        GlibExecutor executor(1);
        std::thread sender([&] {
            executor.run_on_main([&] {
                ran_on = std::this_thread::get_id();
                ran = true;
            });
        });
        sender.join();
        EXPECT_FALSE(ran.load());
        ASSERT_TRUE(spin_until([&] { return ran.load(); }));
    }
    EXPECT_EQ(ran_on, main_id);
}

}  // namespace
