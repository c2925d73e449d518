/*
 * Keeps a repeating timer on a thread of its own, which waits on the steady clock and posts each
 * tick to the owner; the posted closures share the tick and a cancelled flag with the timer, so
 * the destructor can disarm queued ticks before it stops and joins the thread.
 */
#include "core/util/thread_timer.h"

#include <algorithm>
#include <utility>

namespace quorel {

ThreadTimer::ThreadTimer(OwnerThread& owner, std::chrono::milliseconds interval,
                         std::function<void()> tick)
    : owner_(owner), shared_(std::make_shared<Shared>(Shared{std::move(tick)})) {
    thread_ = std::thread([this, interval] { run(interval); });
}

ThreadTimer::~ThreadTimer() {
    shared_->cancelled = true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

RepeatingTimer::Factory ThreadTimer::factory(OwnerThread& owner) {
    return [&owner](std::chrono::milliseconds interval, std::function<void()> tick) {
        return std::make_unique<ThreadTimer>(owner, interval, std::move(tick));
    };
}

void ThreadTimer::run(std::chrono::milliseconds interval) {
    // An interval of zero or less is raised to 1 ms so that due always moves forward.
    const auto step = std::max(interval, std::chrono::milliseconds(1));
    auto due = std::chrono::steady_clock::now() + step;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
        owner_.post([shared = shared_] {
            if (!shared->cancelled) shared->tick();
        });
        const auto now = std::chrono::steady_clock::now();
        // With a 100 ms step, ticks fall due at 100, 200 and 300 ms after the start, however long
        // each post took.
        due += step;
        // After a long stall (a suspended computer) the next tick is one interval from now.
        if (due <= now) due = now + step;
    }
}

}  // namespace quorel
