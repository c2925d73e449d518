#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/util/owner_thread.h"
#include "core/util/repeating_timer.h"

namespace quorel {

// A repeating timer kept by a thread of its own that posts each tick to the owner's thread. The
// interval is measured on the steady clock from the previous tick's due time, so ticks do not
// drift; ticks missed while the computer slept are not made up, the next one is simply due.
class ThreadTimer final : public RepeatingTimer {
  public:
    ThreadTimer(OwnerThread& owner, std::chrono::milliseconds interval, std::function<void()> tick);
    // Stops the thread. A tick already posted but not yet run is dropped, as long as the timer is
    // destroyed on the owner's thread.
    ~ThreadTimer() override;
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    // A factory of thread timers that post to `owner`.
    static Factory factory(OwnerThread& owner);

  private:
    // Shared with the posted ticks, which may outlive the timer in the owner's queue.
    struct Shared {
        std::function<void()> tick;
        bool cancelled = false;  // read and written on the owner's thread only
    };

    void run(std::chrono::milliseconds interval);

    OwnerThread& owner_;
    std::shared_ptr<Shared> shared_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorel
