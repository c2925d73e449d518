#pragma once

#include <chrono>
#include <cstdint>

#include "media/segmented_track_writer.h"

namespace quorel {

// The recording session's timings and thresholds. The defaults are the product's values; tests
// shorten the timings so that they run in seconds.
struct RecordingSessionSettings {
    // The segments of both tracks (the synthetic recording uses the same).
    double segmentSeconds = SegmentedTrackWriter::defaultSegmentSeconds;
    int fileSampleRate = 48000;
    int bitrate = SegmentedTrackWriter::defaultBitrate;

    // The writer thread wakes this often and moves audio in chunks of this many frames.
    std::chrono::milliseconds writerInterval{50};
    std::uint32_t chunkFrames = 8192;

    std::chrono::milliseconds housekeepingInterval{500};
    // No audio frame this long after creation stops the recording.
    std::chrono::milliseconds noAudioTimeout{6000};
    std::chrono::milliseconds diskCheckInterval{5000};
    std::chrono::milliseconds manifestSaveInterval{5000};
    // A real-time event is written once the audio is this far past its end (later events may
    // still continue it until then).
    std::chrono::milliseconds eventSettleTime{1000};

    // Free space below this refuses a start and stops a running recording.
    std::int64_t stopBelowBytes = 500'000'000;
    // Free space below this warns once per recording.
    std::int64_t warnBelowBytes = 2'000'000'000;

    double silenceThresholdSeconds = 10.0;
    float silenceFloor = 0.000001f;

    // The final manifest save: attempts, and the wait after the k-th failure is k times this.
    int finalSaveAttempts = 3;
    std::chrono::milliseconds finalSaveBackoff{200};
};

}  // namespace quorel
