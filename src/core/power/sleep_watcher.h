#pragma once

#include <functional>

namespace quorel {

// The system's sleep and wake as the application's controller sees them. Before the system
// sleeps, `willSleep` is told and handed a completion to call once the running recording has been
// saved; while the watcher is armed (a recording runs) the system waits for that call, a few
// seconds at most. After the system wakes, `didWake` is told.
//
// start(), setArmed(), stop() and destruction belong to the owner's thread, where the handlers
// are delivered; nothing is delivered after stop().
class SleepWatcher {
  public:
    // Ends the system's wait for the sleep it was handed with. Callable from any thread, even
    // after the watcher is gone; only the first call counts.
    using SleepCompletion = std::function<void()>;

    struct Handlers {
        std::function<void(SleepCompletion done)> willSleep;
        std::function<void()> didWake;
    };

    virtual ~SleepWatcher() = default;

    virtual void start(Handlers handlers) = 0;
    // Armed while a recording runs: only then does sleep wait for the completion.
    virtual void setArmed(bool armed) = 0;
    // Releases any wait and stops delivering. A second call does nothing.
    virtual void stop() = 0;
};

}  // namespace quorel
