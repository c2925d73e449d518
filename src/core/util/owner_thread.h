#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quorel {

// The thread that owns a component and receives its callbacks (the main thread of the app).
// Components post work here instead of calling their owner from their own threads.
class OwnerThread {
  public:
    virtual ~OwnerThread() = default;
    // Thread-safe; the work runs later on the owner's thread, in posting order.
    virtual void post(std::function<void()> work) = 0;
};

// An owner thread for command-line modes and tests: whoever pumps it is the owner's thread.
class PumpedOwnerThread final : public OwnerThread {
  public:
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_all();
    }

    // Runs posted work on the calling thread until `done()` holds or `timeout` passes.
    // `done()` is checked after every item and at least every 50 ms, so it may also watch state
    // that changes without anything being posted. Returns done().
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return done();
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                const auto until = std::min(deadline, now + std::chrono::milliseconds(50));
                if (!wake_.wait_until(lock, until, [&] { return !queue_.empty(); })) continue;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
        return true;
    }

    // Runs posted work for the given time.
    void pumpFor(std::chrono::milliseconds duration) {
        pumpUntil([] { return false; }, duration);
    }

    // Runs what is queued now, without waiting. Returns how many items ran.
    size_t pumpPending() {
        size_t ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return ran;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
            ++ran;
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace quorel
