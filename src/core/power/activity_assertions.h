#pragma once

#include <memory>
#include <string>

namespace quorel {

// The platform's hold on the machine while the application does work the user waits for: while
// an activity is held, the machine does not idle to sleep.
class ActivityAssertions {
  public:
    // One held activity; destroying it ends the activity.
    class Activity {
      public:
        virtual ~Activity() = default;
    };

    virtual ~ActivityAssertions() = default;

    // Begins an activity under `reason` (shown by the system to whoever asks why the machine stays
    // awake). Null when the platform cannot hold one.
    virtual std::unique_ptr<Activity> begin(const std::string& reason) = 0;
};

// For systems that cannot hold the machine awake: every activity is refused.
class NoActivityAssertions final : public ActivityAssertions {
  public:
    std::unique_ptr<Activity> begin(const std::string&) override { return nullptr; }

    // One shared instance for whoever has no platform service.
    static NoActivityAssertions& shared() {
        static NoActivityAssertions instance;
        return instance;
    }
};

}  // namespace quorel
