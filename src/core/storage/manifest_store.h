#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/recording_manifest.h"
#include "core/util/expected.h"

namespace quorel {

// Reads and writes manifest.json, and repairs recordings left open by a process that ended
// without finishing them.
class ManifestStore {
  public:
    static constexpr const char* fileName = "manifest.json";

    // Length of an audio file in file-rate frames, or absent when the file cannot be decoded.
    using FrameCounter = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    // Turns the unfinished segment file `part` into a finished, durable segment file at
    // `finished` holding the audio it can recover; false when it holds none (nothing is
    // written then).
    using Salvager = std::function<bool(const std::filesystem::path& part,
                                        const std::filesystem::path& finished)>;

    // Encodes and saves folder/manifest.json atomically. The error is the failed step's text.
    static std::optional<std::string> write(const RecordingManifest& manifest,
                                            const std::filesystem::path& folder);
    // Reads and decodes folder/manifest.json. No repair, no validation beyond decoding.
    static Expected<RecordingManifest, std::string> read(const std::filesystem::path& folder);

    // Repairs every open recording directly under `root`: marks it partial, notes that the app
    // ended while recording, adopts finished segment files the manifest never listed, salvages
    // the segment each track was writing and records where the audio ends. Returns the ids that
    // were repaired and saved. Never fails: unreadable or newer manifests, listing errors and
    // failed saves are skipped (tried again next time). The unfinished file of a salvaged
    // segment is deleted once the manifest that lists the segment is saved; every other file
    // stays.
    static std::vector<std::string> recoverUnfinished(const std::filesystem::path& root,
                                                      const FrameCounter& countFrames,
                                                      const Salvager& salvage = {});

    // The adoption step of the repair, on one manifest and its folder (changes `manifest`).
    // After the unbroken run of finished files that follows a track's last listed segment, the
    // unfinished file of the next sequence number ("NNNNNN.m4a.part"), when there is one and no
    // finished file of that number, is handed to `salvage`; a segment it recovers is adopted
    // like a finished one and gets a `salvaged` event (its start; "file", "duration_ms",
    // "bytes"), and is no longer reported as unfinished. Returns the salvaged unfinished files.
    static std::vector<std::filesystem::path> adoptFinishedSegments(
        RecordingManifest& manifest, const std::filesystem::path& folder,
        const FrameCounter& countFrames, const Salvager& salvage = {});
};

}  // namespace quorel
