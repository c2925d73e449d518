#pragma once

// Recordings on disk for the retention and recent-recordings tests that need shapes the recorder
// does not make by itself: receipts of a given age, odd segment paths, recordings still open.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/recording/recording_manifest.h"
#include "core/storage/manifest_store.h"
#include "core/upload/archive_payload.h"
#include "core/upload/upload_store.h"
#include "core/util/sha256.h"
#include "test_folder.h"

namespace quorel::testing {

inline constexpr const char* kServer = "https://archive.example/";

// A finished recording `id` under `root` with `segmentsPerTrack` segments of distinct arbitrary
// bytes per track (1000 + 100 × track + sequence bytes each), saved as manifest.json.
inline RecordingManifest writeRecording(const std::filesystem::path& root, const std::string& id,
                                        int segmentsPerTrack = 2,
                                        CaptureStatus status = CaptureStatus::completed) {
    const auto folder = root / id;
    RecordingManifest manifest(
        id, "Meeting " + id, Timestamp(std::chrono::seconds(1'800'000'000)),
        MonotonicStart(1, true, 0),
        {Track(Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 48000,
               DeviceRef{"Mic", "mic"}),
         Track(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000), 48000,
               std::nullopt)});
    for (std::size_t t = 0; t < manifest.tracks.size(); ++t) {
        Track& track = manifest.tracks[t];
        for (int i = 0; i < segmentsPerTrack; ++i) {
            const std::string file = track.file + "/00000" + std::to_string(i) + ".m4a";
            const std::string bytes(1000 + 100 * t + i, static_cast<char>('a' + i));
            writeFile(folder / file, bytes);
            track.segments.push_back({i, file, i * 48000LL, 48000, i * 1000LL, 1000,
                                      static_cast<std::int64_t>(bytes.size()), Sha256::hex(bytes)});
        }
    }
    manifest.captureStatus = status;
    if (status != CaptureStatus::recording) manifest.durationMs = segmentsPerTrack * 1000;
    EXPECT_FALSE(ManifestStore::write(manifest, folder).has_value());
    return manifest;
}

// The hash the worker would have sent for the manifest in `folder`.
inline std::string metadataHash(const RecordingManifest& manifest,
                                const std::filesystem::path& folder) {
    auto body = ArchivePayload::metadata(manifest, folder);
    EXPECT_TRUE(body.ok());
    return body.ok() ? ArchivePayload::hash(*body) : std::string();
}

// The receipt of a recording the server confirmed completely: the current metadata and every
// segment sent.
inline UploadState confirmedState(const RecordingManifest& manifest,
                                  const std::filesystem::path& folder,
                                  std::optional<Timestamp> completedAt,
                                  const std::string& server = kServer) {
    UploadState state(server, completedAt);
    state.metadataSentHash = metadataHash(manifest, folder);
    for (const Track& track : manifest.tracks) {
        for (const Segment& segment : track.segments) {
            state.segments[UploadState::key(track.kind, segment.sequence)] = {
                UploadState::Status::sent, 1, std::nullopt, std::nullopt, std::nullopt};
        }
    }
    return state;
}

inline void saveState(const UploadState& state, const std::filesystem::path& folder) {
    EXPECT_EQ(UploadStore::save(state, folder), std::nullopt);
}

// Every file the manifest lists, with whether it is still there.
inline std::vector<bool> segmentsPresent(const RecordingManifest& manifest,
                                         const std::filesystem::path& folder) {
    std::vector<bool> present;
    for (const Track& track : manifest.tracks) {
        for (const Segment& segment : track.segments) {
            present.push_back(std::filesystem::exists(folder / segment.file));
        }
    }
    return present;
}

}  // namespace quorel::testing
