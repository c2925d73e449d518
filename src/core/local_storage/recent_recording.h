#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/recording/capture_status.h"
#include "core/upload/upload_summary.h"
#include "core/util/timestamp.h"

namespace quorel {

// One finished recording as the menu lists it, with its upload progress. Identified by `id`.
struct RecentRecording {
    std::string id;
    std::string title;
    Timestamp startedAt{};
    std::int64_t durationMs = 0;  // 0 when the manifest has none
    CaptureStatus captureStatus = CaptureStatus::completed;
    std::optional<std::string> projectName;
    // The "meeting_app" detail of the manifest's first "started" event.
    std::optional<std::string> meetingApp;
    std::filesystem::path folder;
    int segmentCount = 0;            // over all tracks, also after retention removed their files
    bool localAudioPresent = false;  // at least one segment file is still on disk
    std::optional<UploadSummary> uploadSummary;

    // The archive server holds the whole recording.
    bool isUploaded() const { return uploadSummary.has_value() && uploadSummary->done; }

    bool operator==(const RecentRecording&) const = default;
};

}  // namespace quorel
