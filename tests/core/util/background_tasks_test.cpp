// Background tasks: they run at once and side by side, and destruction stops and waits for them.

#include "core/util/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>

namespace quorel {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundTasksTest, TasksRunSideBySide) {
    BackgroundTasks tasks;
    // Each task waits for the other: they finish only if they run at the same time.
    std::latch both(2);
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(tasks.run([&](std::stop_token) {
            both.arrive_and_wait();
            ++finished;
        }));
    }
    tasks.stopAndWait();
    EXPECT_EQ(finished.load(), 2);
}

TEST(BackgroundTasksTest, StoppingAsksRunningTasksToEndWaitsForThemAndRefusesNewOnes) {
    std::atomic<bool> sawStop{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> started{false};
    {
        BackgroundTasks tasks;
        ASSERT_TRUE(tasks.run([&](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            started = true;
            sawStop = wake.wait_for(lock, stop, 30s, [] { return false; }) || stop.stop_requested();
            ended = true;
        }));
        while (!started) std::this_thread::yield();
        const auto begin = std::chrono::steady_clock::now();
        tasks.stopAndWait();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(tasks.run([](std::stop_token) {}));
    }
    EXPECT_TRUE(sawStop);
}

}  // namespace
}  // namespace quorel
