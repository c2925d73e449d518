#pragma once

#include <cstdint>
#include <optional>

#include "core/util/timestamp.h"

namespace quorel {

// Notices a system track that stays digitally silent while the meeting application is known to
// play audio and the capture keeps delivering callbacks: the capture is then most likely
// recording the wrong output.
struct SystemAudioWatchdog {
    double thresholdSeconds = 10;
    float silenceFloor = 0.000001f;
    std::optional<Timestamp> silentSince;
    std::optional<std::uint64_t> lastCallbackCount;
    bool isSilentWarningActive = false;

    SystemAudioWatchdog() = default;
    SystemAudioWatchdog(double thresholdSeconds, float silenceFloor)
        : thresholdSeconds(thresholdSeconds), silenceFloor(silenceFloor) {}

    // Forgets the silence seen so far (after the default output changed). Returns whether the
    // warning was on.
    bool reset();
    // Takes one level reading; returns whether the warning is on now.
    bool observe(float systemPeak, std::uint64_t callbackCount, bool meetingOutputActive,
                 Timestamp now);
};

}  // namespace quorel
