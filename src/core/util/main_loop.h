#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/util/owner_thread.h"

namespace quorel {

// The owner's thread as an event loop: besides work posted from any thread, it runs work after a
// delay and at a fixed interval. The application's controller does all its waiting through it, so
// an idle application wakes for nothing and tests can drive it.
class MainLoop : public OwnerThread {
  public:
    // Scheduled work; destroying the handle cancels what has not run yet. Created, and destroyed,
    // on the loop's thread.
    class Scheduled {
      public:
        virtual ~Scheduled() = default;
    };

    // Runs `work` once, `delay` from now, on the loop's thread (unless cancelled first).
    virtual std::unique_ptr<Scheduled> after(std::chrono::milliseconds delay,
                                             std::function<void()> work) = 0;
    // Runs `work` every `interval`, the first time one interval from now.
    virtual std::unique_ptr<Scheduled> every(std::chrono::milliseconds interval,
                                             std::function<void()> work) = 0;
};

}  // namespace quorel
