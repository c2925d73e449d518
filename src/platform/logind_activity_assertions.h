#pragma once

#include <memory>
#include <string>

#include "core/log/app_logger.h"
#include "core/power/activity_assertions.h"

namespace quorel {

class LogindConnection;

// Activities as logind "idle" inhibitors in "block" mode: while one is held, the machine does not
// idle to sleep (logind's IdleAction and the desktops that honour its inhibitors). The reason is
// the inhibitor's "why". Without a system bus or without logind no activity can be held; that is
// logged once, when the object is made.
//
// begin() and the activities it returns may be used from any thread, and an activity may outlive
// this object.
class LogindActivityAssertions final : public ActivityAssertions {
  public:
    // The application log when `logger` is null.
    explicit LogindActivityAssertions(AppLogger* logger = nullptr);
    ~LogindActivityAssertions() override;

    std::unique_ptr<Activity> begin(const std::string& reason) override;

    bool available() const { return connection_ != nullptr; }

  private:
    class IdleActivity;

    AppLogger& logger_;
    std::shared_ptr<LogindConnection> connection_;
};

}  // namespace quorel
