#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorel {

struct RecordingEvent;

// Outcome of a recording. `recording` while open; `partial` only ever comes from crash repair.
enum class CaptureStatus { recording, completed, interrupted, partial };

std::string_view toString(CaptureStatus status);
std::optional<CaptureStatus> captureStatusFromString(std::string_view text);

// Settles a finished recording's status: any captureError, gap or overflow event makes it
// interrupted; so does a stop not asked for by the user, a failed close, or less than 1 ms of
// audio.
CaptureStatus finalCaptureStatus(bool stoppedByUser, bool closeFailed, std::int64_t durationMs,
                                 const std::vector<RecordingEvent>& events);

}  // namespace quorel
