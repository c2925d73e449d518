#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/meeting_detection/detected_meeting.h"

namespace quorel {

// The audio state of one meeting family (all processes of one application) in one reading.
struct FamilyAudioState {
    DetectedMeeting meeting;
    bool hasInput = false;   // some process of the family captures audio
    bool hasOutput = false;  // some process of the family plays audio
    int priority = 0;        // the catalogue rule's priority; higher wins
    // hasInput && (hasOutput || !rule.requiresOutputToStart)
    bool qualifiesToStart = false;
    // hasInput && !hasOutput && rule.supportsEarlyJoinInput
    bool qualifiesForEarlyJoin = false;
    // How long output without input still counts as an ongoing meeting; absent = no limit.
    std::optional<double> maxOutputOnlySustainSeconds;

    bool operator==(const FamilyAudioState&) const = default;
};

// Family key -> that family's state. A family with no audio process is not in the map.
using FamilyStates = std::map<std::string, FamilyAudioState>;

}  // namespace quorel
