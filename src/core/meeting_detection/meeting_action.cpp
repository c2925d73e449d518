/*
 * Renders a MeetingAction as one log line. It writes the kind's case name, then the meetings it
 * carries; each meeting is shown as its app name followed by the family, kind text and app ID in
 * brackets.
 */
#include "core/meeting_detection/meeting_action.h"

namespace quorel {
namespace {

std::string describeMeeting(const std::optional<DetectedMeeting>& m) {
    // An absent meeting prints as "-", which happens for a MeetingAction built without the
    // factories.
    if (!m) return "-";
    return m->appName + " [" + m->family + ", " + std::string(DetectedMeeting::toString(m->kind)) +
           ", " + m->appID + "]";
}

}  // namespace

std::string_view MeetingAction::toString(Kind kind) {
    switch (kind) {
        case Kind::none:
            return "none";
        case Kind::autoStart:
            return "autoStart";
        case Kind::promptStart:
            return "promptStart";
        case Kind::autoStop:
            return "autoStop";
        case Kind::switchMeeting:
            return "switchMeeting";
        case Kind::clearPrompt:
            return "clearPrompt";
    }
    // Reached only for a value outside the enum.
    return "none";
}

std::string MeetingAction::describe() const {
    std::string text(toString(kind));
    switch (kind) {
        case Kind::none:
        case Kind::clearPrompt:
            return text;
        case Kind::switchMeeting:
            return text + "(from: " + describeMeeting(from) + ", to: " + describeMeeting(meeting) +
                   ")";
        case Kind::autoStart:
        case Kind::promptStart:
        case Kind::autoStop:
            return text + "(meeting: " + describeMeeting(meeting) + ")";
    }
    return text;
}

}  // namespace quorel
