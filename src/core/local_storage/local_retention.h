#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/recording_manifest.h"
#include "core/recording/segment.h"
#include "core/recording/track.h"
#include "core/settings/retention_policy.h"
#include "core/upload/upload_state.h"
#include "core/util/timestamp.h"

namespace quorel {

// The pure rules of retention: which local audio the archive server holds, and when it is old
// enough to go. No file is touched here; LocalRetentionManager reads the folders and deletes.
class LocalRetention {
  public:
    // True only when `state` is given and the server confirmed this segment (status sent).
    static bool mayDelete(Track::Kind kind, const Segment& segment,
                          const std::optional<UploadState>& state);

    // How long confirmed audio is kept: 30 days, 90 days, or absent (forever).
    static std::optional<std::chrono::seconds> maxAge(RetentionPolicy policy);

    // True when the server holds the whole recording: the recording is finished and archivable
    // (schema 2 or later, no mixed track), the confirmed metadata hash is one of
    // `currentMetadataHashes` (the hashes of the metadata as it is now) and every segment of
    // every track is confirmed.
    static bool isFullyUploaded(const RecordingManifest& manifest, const UploadState& state,
                                const std::vector<std::string>& currentMetadataHashes);

    // True when `policy` lets audio confirmed at `reference` go at `now`. Never for forever, and
    // never for a reference in the future.
    static bool isOldEnough(RetentionPolicy policy, Timestamp reference, Timestamp now);
};

}  // namespace quorel
