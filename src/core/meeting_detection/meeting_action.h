#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/meeting_detection/detected_meeting.h"

namespace quorel {

// The meeting tracker's decision for the controller. Make one with the factories.
struct MeetingAction {
    enum class Kind {
        none,           // nothing to do
        autoStart,      // start recording `meeting`
        promptStart,    // show the prompt that offers to record `meeting`
        autoStop,       // stop the recording: `meeting` has ended
        switchMeeting,  // the recording moves on from `from` to `meeting`
        clearPrompt,    // withdraw a prompt that is showing
    };

    Kind kind = Kind::none;
    // autoStart, promptStart, autoStop: the meeting; switchMeeting: the meeting switched to.
    std::optional<DetectedMeeting> meeting;
    std::optional<DetectedMeeting> from;  // switchMeeting: the meeting switched from

    bool operator==(const MeetingAction&) const = default;

    static MeetingAction none() { return {}; }
    static MeetingAction autoStart(DetectedMeeting m) {
        return {Kind::autoStart, std::move(m), {}};
    }
    static MeetingAction promptStart(DetectedMeeting m) {
        return {Kind::promptStart, std::move(m), {}};
    }
    static MeetingAction autoStop(DetectedMeeting m) { return {Kind::autoStop, std::move(m), {}}; }
    static MeetingAction switchMeeting(DetectedMeeting from, DetectedMeeting to) {
        return {Kind::switchMeeting, std::move(to), std::move(from)};
    }
    static MeetingAction clearPrompt() { return {Kind::clearPrompt, {}, {}}; }

    // "none", "autoStart", ... (the case names).
    static std::string_view toString(Kind kind);
    // One line for the log, for example
    // "autoStart(meeting: Zoom [zoom, nativeApp, us.zoom.Zoom])" or
    // "switchMeeting(from: Zoom [...], to: Microsoft Teams [...])".
    std::string describe() const;
};

}  // namespace quorel
