#pragma once

#include <chrono>

#include "session/recording_session_settings.h"

namespace quorel::testing {

// The recording session's timings shortened so that tests run in seconds: 1 s segments, checks
// every 100 ms, no audio noticed after 600 ms.
inline RecordingSessionSettings fastSessionSettings() {
    using namespace std::chrono_literals;
    RecordingSessionSettings s;
    s.segmentSeconds = 1.0;
    s.housekeepingInterval = 100ms;
    s.noAudioTimeout = 600ms;
    s.diskCheckInterval = 100ms;
    s.manifestSaveInterval = 300ms;
    s.eventSettleTime = 200ms;
    s.finalSaveBackoff = 20ms;
    return s;
}

}  // namespace quorel::testing
