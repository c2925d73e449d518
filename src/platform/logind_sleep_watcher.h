#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/log/app_logger.h"
#include "core/power/sleep_watcher.h"
#include "core/util/owner_thread.h"

namespace quorel {

class LogindConnection;

// The system's sleep and wake from systemd-logind: its PrepareForSleep(true) signal before the
// system sleeps and PrepareForSleep(false) after it woke. While armed, the watcher holds a logind
// "sleep" inhibitor in "delay" mode, so logind waits for it before sleeping; the lock is released
// when the owner calls the completion it was handed, or when `releaseCap` has passed, whichever
// comes first, and taken again on wake while still armed. Disarmed, no lock is held and sleep
// never waits.
//
// Without a system bus or without logind the watcher sees no sleep at all (the machine "never
// sleeps"); that is logged once, at start().
class LogindSleepWatcher final : public SleepWatcher {
  public:
    static constexpr const char* kSleepReason = "Quorel saves the recording before sleep";

    struct Config {
        // The longest sleep waits for the owner; logind's own limit is 5 s by default.
        std::chrono::milliseconds releaseCap{5000};
        // The application log when null.
        AppLogger* logger = nullptr;
    };

    explicit LogindSleepWatcher(OwnerThread& owner);
    LogindSleepWatcher(OwnerThread& owner, Config config);
    ~LogindSleepWatcher() override;
    LogindSleepWatcher(const LogindSleepWatcher&) = delete;
    LogindSleepWatcher& operator=(const LogindSleepWatcher&) = delete;

    void start(Handlers handlers) override;
    void setArmed(bool armed) override;
    void stop() override;

    // Whether start() reached logind.
    bool available() const { return available_; }

  private:
    struct Delivery;
    struct Link;
    struct Loop;

    OwnerThread& owner_;
    Config config_;
    AppLogger& logger_;
    bool started_ = false;
    bool stopped_ = false;
    bool armed_ = false;
    bool available_ = false;
    std::shared_ptr<Delivery> delivery_;
    std::shared_ptr<Link> link_;
    std::unique_ptr<LogindConnection> connection_;
    std::unique_ptr<Loop> loop_;
};

}  // namespace quorel
