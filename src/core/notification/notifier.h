#pragma once

#include <optional>
#include <string>

namespace quorel {

// Shows the user a desktop notification with a sound. The core's components post through it;
// the platform implements it (and may show nothing, e.g. without a notification service).
class Notifier {
  public:
    // The sound that goes with a notification.
    enum class Tone {
        started,  // something began (a recording, a project assignment)
        saved,    // a recording was saved
        alert,    // something needs the user's attention
    };

    virtual ~Notifier() = default;

    // Called on the owner's (main) thread. `body` absent: a notification with a title only.
    virtual void post(const std::string& title, const std::optional<std::string>& body,
                      Tone tone) = 0;
};

}  // namespace quorel
