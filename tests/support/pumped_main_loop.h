/*
 * Implements MainLoop for tests without a thread of its own. post() queues work, and after() and
 * every() store timers in a map keyed by a rising id, all under one mutex. Work runs only inside
 * pumpUntil() or pumpFor(), on the caller's thread. runOne() always takes posted work before
 * timers, and it waits on a condition variable that post() notifies, so work posted from another
 * thread wakes a waiting pump. The loop must outlive every Handle, because a Handle's destructor
 * locks the loop's mutex to cancel its timer.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/util/main_loop.h"

namespace quorel::testing {

// A main loop for tests: whoever pumps it is the loop's thread. Delays run on the real steady
// clock, so code that waits 2 s waits 2 s of pumping.
class PumpedMainLoop final : public MainLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // The lock is released before notifying, so a woken pump can take the mutex at once.
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
        }
        wake_.notify_all();
    }

    std::unique_ptr<Scheduled> after(std::chrono::milliseconds delay,
                                     std::function<void()> work) override {
        // An interval of zero marks a one-shot timer, which runOne() erases when it fires.
        return schedule(delay, std::chrono::milliseconds(0), std::move(work));
    }

    std::unique_ptr<Scheduled> every(std::chrono::milliseconds interval,
                                     std::function<void()> work) override {
        // The first run comes one interval after the call, not at once.
        return schedule(interval, interval, std::move(work));
    }

    // Runs posted and due work until `done()` holds (checked after each item and every 20 ms) or
    // `timeout` passes. Returns done().
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            // Checks done() once more instead of returning false, so a condition that became true
            // during the last item still counts.
            if (Clock::now() >= deadline) return done();
            // Waits at most 20 ms at a time, so done() is checked again even when nothing runs.
            runOne(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
        }
        return true;
    }

    void pumpFor(std::chrono::milliseconds duration) {
        pumpUntil([] { return false; }, duration);
    }

    // How many timers are armed (repeating ones count until cancelled).
    std::size_t scheduledCount() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

  private:
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds interval;
        // Shared so that runOne() can run the work after unlocking even if the Handle erases the
        // timer meanwhile, for example when the work cancels its own timer.
        std::shared_ptr<std::function<void()>> work;
    };

    class Handle final : public Scheduled {
      public:
        Handle(PumpedMainLoop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
        ~Handle() override {
            std::lock_guard lock(loop_.mutex_);
            // Erasing by id does nothing when a one-shot timer has already fired and been removed.
            loop_.timers_.erase(id_);
        }

      private:
        PumpedMainLoop& loop_;
        std::uint64_t id_;
    };

    std::unique_ptr<Scheduled> schedule(std::chrono::milliseconds delay,
                                        std::chrono::milliseconds interval,
                                        std::function<void()> work) {
        std::lock_guard lock(mutex_);
        // Ids are never reused, so a late Handle cannot cancel a newer timer.
        const std::uint64_t id = ++lastId_;
        timers_[id] = Timer{Clock::now() + delay, interval,
                            std::make_shared<std::function<void()>>(std::move(work))};
        return std::make_unique<Handle>(*this, id);
    }

    // Runs one posted item or one due timer, waiting until `until` for either.
    void runOne(Clock::time_point until) {
        std::shared_ptr<std::function<void()>> timerWork;
        std::function<void()> postedWork;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (!posted_.empty()) {
                    postedWork = std::move(posted_.front());
                    posted_.pop_front();
                    break;
                }
                auto due = timers_.end();
                // Linear scan for the earliest due time; on a tie the lowest id wins, since the
                // map is ordered by id and the comparison is strict.
                for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                    if (due == timers_.end() || it->second.due < due->second.due) due = it;
                }
                const auto now = Clock::now();
                if (due != timers_.end() && due->second.due <= now) {
                    timerWork = due->second.work;
                    if (due->second.interval.count() > 0) {
                        // Rescheduled from now, not from the old due time, so a late pump does not
                        // run missed periods in a burst: with a 100 ms interval due at 1000 ms and
                        // run at 1250 ms, the next run is due at 1350 ms.
                        due->second.due = now + due->second.interval;
                    } else {
                        timers_.erase(due);
                    }
                    break;
                }
                auto wakeAt = until;
                if (due != timers_.end()) wakeAt = std::min(wakeAt, due->second.due);
                // Past `until`, the call returns having run nothing.
                if (now >= until) return;
                // Wakes at the earliest of `until` and the next due timer, or earlier when post()
                // notifies; a timer scheduled from another thread is noticed no later than
                // `until`.
                wake_.wait_until(lock, wakeAt);
            }
        }
        // Runs outside the lock, so the work may post, schedule or cancel without deadlocking;
        // only one of the two is ever set.
        if (postedWork) postedWork();
        if (timerWork) (*timerWork)();
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
    std::map<std::uint64_t, Timer> timers_;
    std::uint64_t lastId_ = 0;
};

}  // namespace quorel::testing
