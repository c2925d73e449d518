/*
 * Converts event kinds to and from the snake-case texts of the event log; kindFromString is the
 * exact inverse of toString over the nine kinds and gives nothing for any other text.
 */
#include "core/recording/recording_event.h"

namespace quorel {

std::string_view RecordingEvent::toString(Kind kind) {
    switch (kind) {
        case Kind::started:
            return "started";
        case Kind::stopped:
            return "stopped";
        case Kind::deviceChanged:
            return "device_changed";
        case Kind::gap:
            return "gap";
        case Kind::permissionMissing:
            return "permission_missing";
        case Kind::captureError:
            return "capture_error";
        case Kind::overflow:
            return "overflow";
        case Kind::projectAssigned:
            return "project_assigned";
        case Kind::salvaged:
            return "salvaged";
    }
    // Reached only for a value outside the enumerators, such as a cast integer; such a value reads
    // back as started.
    return "started";
}

std::optional<RecordingEvent::Kind> RecordingEvent::kindFromString(std::string_view text) {
    // A kind left out of this list would still encode but would never decode.
    for (auto kind :
         {Kind::started, Kind::stopped, Kind::deviceChanged, Kind::gap, Kind::permissionMissing,
          Kind::captureError, Kind::overflow, Kind::projectAssigned, Kind::salvaged}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace quorel
