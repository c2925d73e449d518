/*
 * Maps each detection mode to its stored id text and to its long and short labels, and parses the
 * id text back. Parsing tries each mode's toString in turn, so the two directions stay in step.
 */
#include "core/meeting_detection/meeting_detection_mode.h"

namespace quorel {

std::string_view toString(MeetingDetectionMode mode) {
    switch (mode) {
        case MeetingDetectionMode::automatic:
            return "automatic";
        case MeetingDetectionMode::prompt:
            return "prompt";
        case MeetingDetectionMode::off:
            return "off";
    }
    // Reached only for a value outside the three enumerators. Such a value reads as "automatic"
    // here, but label and shortLabel show it as "Off".
    return "automatic";
}

std::optional<MeetingDetectionMode> meetingDetectionModeFromString(std::string_view text) {
    for (auto mode : allMeetingDetectionModes) {
        // The comparison is exact and case-sensitive, so "Automatic" or " off" give no mode.
        if (toString(mode) == text) return mode;
    }
    return std::nullopt;
}

std::string_view label(MeetingDetectionMode mode) {
    switch (mode) {
        case MeetingDetectionMode::automatic:
            return "Auto-record & stop";
        case MeetingDetectionMode::prompt:
            return "Ask before recording";
        case MeetingDetectionMode::off:
            return "Off";
    }
    return "Off";
}

std::string_view shortLabel(MeetingDetectionMode mode) {
    switch (mode) {
        case MeetingDetectionMode::automatic:
            return "Auto";
        case MeetingDetectionMode::prompt:
            return "Ask";
        case MeetingDetectionMode::off:
            return "Off";
    }
    return "Off";
}

}  // namespace quorel
