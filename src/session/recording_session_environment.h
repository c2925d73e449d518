#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "capture/capture_source.h"
#include "media/file_sink.h"
#include "media/posix_file_sink.h"
#include "platform/recordings_location.h"
#include "session/recording_session_settings.h"

namespace quorel {

// What a recording session needs from outside: the capture, the disk and its timings. Tests
// replace the capture with a scripted source and the disk with faulty sinks or fixed free space.
struct RecordingSessionEnvironment {
    // Free bytes on the volume holding a folder, absent when unknown.
    using FreeSpaceReader =
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    // Builds the capture for the chosen microphone (required).
    CaptureSourceFactory makeCapture;
    FreeSpaceReader freeSpace = &RecordingsLocation::availableBytes;
    // Opens the segment files of both tracks.
    FileSink::Opener openFile = PosixFileSink::opener();
    RecordingSessionSettings settings;
};

}  // namespace quorel
