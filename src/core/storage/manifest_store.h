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

    // Encodes and saves folder/manifest.json atomically. The error is the failed step's text.
    static std::optional<std::string> write(const RecordingManifest& manifest,
                                            const std::filesystem::path& folder);
    // Reads and decodes folder/manifest.json. No repair, no validation beyond decoding.
    static Expected<RecordingManifest, std::string> read(const std::filesystem::path& folder);

    // Repairs every open recording directly under `root`: marks it partial, notes that the app
    // ended while recording, adopts finished segment files the manifest never listed and records
    // where the audio ends. Returns the ids that were repaired and saved. Never fails: unreadable
    // or newer manifests, listing errors and failed saves are skipped (tried again next time).
    static std::vector<std::string> recoverUnfinished(const std::filesystem::path& root,
                                                      const FrameCounter& countFrames);

    // The adoption step of the repair, on one manifest and its folder (changes `manifest`).
    static void adoptFinishedSegments(RecordingManifest& manifest,
                                      const std::filesystem::path& folder,
                                      const FrameCounter& countFrames);
};

}  // namespace quorel
