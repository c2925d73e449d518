/*
 * Holds one recording's metadata as plain values: identity and titles, wall-clock start and end,
 * the host-clock anchor of event offsets, the tracks with their segments, and the event log. It
 * has no behaviour beyond construction and comparison; ManifestCodec turns it into manifest.json
 * text and back.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/capture_status.h"
#include "core/recording/monotonic_start.h"
#include "core/recording/recording_event.h"
#include "core/recording/track.h"
#include "core/util/timestamp.h"

namespace quorel {

// The record of one recording, saved as manifest.json in its folder.
struct RecordingManifest {
    // The schema number that each default-constructed or newly created manifest carries.
    static constexpr int currentSchemaVersion = 2;

    int schemaVersion = currentSchemaVersion;
    std::string id;
    std::string title;
    std::optional<std::string> projectId;
    std::optional<std::string> projectName;
    Timestamp startedAt{};
    std::optional<Timestamp> endedAt;
    std::optional<std::int64_t> durationMs;  // the microphone track's duration
    CaptureStatus captureStatus = CaptureStatus::recording;
    MonotonicStart monotonicStart;
    std::vector<Track> tracks;
    std::vector<RecordingEvent> events;

    RecordingManifest() = default;
    // A new, open recording: status recording, no end, no duration, no events.
    RecordingManifest(std::string id, std::string title, Timestamp startedAt,
                      MonotonicStart monotonicStart, std::vector<Track> tracks,
                      std::optional<std::string> projectId = std::nullopt,
                      std::optional<std::string> projectName = std::nullopt)
        : id(std::move(id)),
          title(std::move(title)),
          projectId(std::move(projectId)),
          projectName(std::move(projectName)),
          startedAt(startedAt),
          monotonicStart(std::move(monotonicStart)),
          tracks(std::move(tracks)) {}

    // Compares every field, including each track, segment and event in order, so the same events
    // in another order are unequal.
    bool operator==(const RecordingManifest&) const = default;
};

}  // namespace quorel
