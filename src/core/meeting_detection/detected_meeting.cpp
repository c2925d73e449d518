/*
 * Converts DetectedMeeting::Kind to and from its case-name text. kindFromString compares exactly
 * and case-sensitively, and gives absent for any other text.
 */
#include "core/meeting_detection/detected_meeting.h"

namespace quorel {

std::string_view DetectedMeeting::toString(Kind kind) {
    switch (kind) {
        case Kind::nativeApp:
            return "nativeApp";
        case Kind::browserCall:
            return "browserCall";
    }
    // Reached only for a value outside the enum; falls back to nativeApp.
    return "nativeApp";
}

std::optional<DetectedMeeting::Kind> DetectedMeeting::kindFromString(std::string_view text) {
    for (auto kind : {Kind::nativeApp, Kind::browserCall}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace quorel
