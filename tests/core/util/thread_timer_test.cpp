// The thread timer with short intervals: ticks arrive on the owner's thread, keep their pace, and
// stop with the timer, including a tick that was already posted.

#include "core/util/thread_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorel {
namespace {

using namespace std::chrono_literals;

TEST(ThreadTimerTest, TicksRunOnTheOwnersThreadAtTheInterval) {
    PumpedOwnerThread owner;
    std::vector<std::chrono::steady_clock::time_point> ticks;
    std::vector<std::thread::id> threads;
    const auto start = std::chrono::steady_clock::now();
    auto timer = ThreadTimer::factory(owner)(40ms, [&] {
        ticks.push_back(std::chrono::steady_clock::now());
        threads.push_back(std::this_thread::get_id());
    });
    ASSERT_TRUE(owner.pumpUntil([&] { return ticks.size() >= 3; }, 5s));
    EXPECT_GE(ticks[0] - start, 40ms) << "the first tick comes one interval after the start";
    // Due times are counted from the start, so three ticks take at least three intervals.
    EXPECT_GE(ticks[2] - start, 120ms);
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ThreadTimerTest, NoTickRunsAfterTheTimerIsDestroyed) {
    PumpedOwnerThread owner;
    int ticks = 0;
    auto timer = std::make_unique<ThreadTimer>(owner, 5ms, [&] { ++ticks; });
    // Let several ticks be posted without running them, then destroy the timer.
    std::this_thread::sleep_for(60ms);
    timer.reset();
    const std::size_t posted = owner.pumpPending();
    EXPECT_GT(posted, 0u) << "ticks were posted meanwhile";
    owner.pumpFor(30ms);
    EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace quorel
