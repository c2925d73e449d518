#pragma once

#include <optional>
#include <string>

namespace quorel {

// What the user did with a notification the program showed: pressed one of its buttons, clicked
// the notification itself (the default action), or it went away.
struct NotificationResponse {
    // The action id of a click on the notification itself.
    static constexpr const char* kDefaultActionID = "default";

    enum class Kind { action, closed };
    // Why a notification went away.
    enum class CloseReason { expired, dismissed, withdrawn, other };
    // What the program does in answer.
    enum class Effect { none, startRecording, ignoreMeeting, openURL };

    Kind kind = Kind::action;
    std::string identifier;                        // the request's identifier
    std::optional<std::string> categoryID;         // the request's category
    std::optional<std::string> openURL;            // the request's address to open
    std::string actionID;                          // Kind::action only
    CloseReason closeReason = CloseReason::other;  // Kind::closed only

    bool operator==(const NotificationResponse&) const = default;

    // The meeting prompt's "Start Recording" or a click on it starts recording, its "Ignore"
    // declines; "Open in Quorel" or a click on any other notification opens its address when it
    // has one. Anything else (and every close) is only acknowledged.
    Effect effect() const;
};

}  // namespace quorel
