/*
 * Converts CaptureStatus to and from the text stored in manifests, and settles a finished
 * recording's status from how it stopped and which events it logged.
 */
#include "core/recording/capture_status.h"

#include <algorithm>

#include "core/recording/recording_event.h"

namespace quorel {

std::string_view toString(CaptureStatus status) {
    switch (status) {
        case CaptureStatus::recording:
            return "recording";
        case CaptureStatus::completed:
            return "completed";
        case CaptureStatus::interrupted:
            return "interrupted";
        case CaptureStatus::partial:
            return "partial";
    }
    // Reached only for a value outside the four enumerators.
    return "recording";
}

std::optional<CaptureStatus> captureStatusFromString(std::string_view text) {
    for (auto status : {CaptureStatus::recording, CaptureStatus::completed,
                        CaptureStatus::interrupted, CaptureStatus::partial}) {
        // The match is exact and case-sensitive; unknown text gives nullopt.
        if (toString(status) == text) return status;
    }
    return std::nullopt;
}

CaptureStatus finalCaptureStatus(bool stoppedByUser, bool closeFailed, std::int64_t durationMs,
                                 const std::vector<RecordingEvent>& events) {
    const bool troubled = std::any_of(events.begin(), events.end(), [](const RecordingEvent& e) {
        return e.type == RecordingEvent::Kind::captureError ||
               e.type == RecordingEvent::Kind::gap || e.type == RecordingEvent::Kind::overflow;
    });
    // A completed status needs all four conditions at once. The test durationMs < 1 also catches
    // zero and negative durations.
    if (troubled || !stoppedByUser || closeFailed || durationMs < 1)
        return CaptureStatus::interrupted;
    return CaptureStatus::completed;
}

}  // namespace quorel
