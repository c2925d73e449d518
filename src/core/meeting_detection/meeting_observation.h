#pragma once

#include <optional>
#include <utility>

#include "core/meeting_detection/detected_meeting.h"
#include "core/meeting_detection/family_audio_state.h"

namespace quorel {

// What the meeting tracker is told at each tick. Make one with the factories.
struct MeetingObservation {
    enum class Kind {
        snapshot,     // a reading of the audio processes: `families`, `hadUnresolvedReadErrors`
        observed,     // a single meeting (or none) reported by other means: `meeting`
        unavailable,  // the process list could not be read at all
    };

    Kind kind = Kind::unavailable;
    FamilyStates families;  // snapshot: MeetingCatalog::analyze of the reading
    // snapshot: some processes could not be read, so a family's absence proves nothing
    bool hadUnresolvedReadErrors = false;
    std::optional<DetectedMeeting> meeting;  // observed: the meeting, or none

    bool operator==(const MeetingObservation&) const = default;

    static MeetingObservation snapshot(FamilyStates families, bool hadUnresolvedReadErrors) {
        MeetingObservation o;
        o.kind = Kind::snapshot;
        o.families = std::move(families);
        o.hadUnresolvedReadErrors = hadUnresolvedReadErrors;
        return o;
    }
    static MeetingObservation observed(std::optional<DetectedMeeting> meeting) {
        MeetingObservation o;
        o.kind = Kind::observed;
        o.meeting = std::move(meeting);
        return o;
    }
    static MeetingObservation unavailable() { return {}; }
};

}  // namespace quorel
