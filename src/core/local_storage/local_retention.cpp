/*
 * Implements the pure retention checks. A segment may go only when the upload state marks it sent.
 * A recording counts as fully uploaded only when it is finished and archivable, its confirmed
 * metadata hash is still one of the current ones, and every segment is sent. Age is measured
 * against the policy's fixed limit. Nothing here touches the disk: the manager passes in decoded
 * receipts and manifests.
 */
#include "core/local_storage/local_retention.h"

#include <algorithm>

#include "core/upload/archive_payload.h"

namespace quorel {

bool LocalRetention::mayDelete(Track::Kind kind, const Segment& segment,
                               const std::optional<UploadState>& state) {
    if (!state) return false;
    // Confirmations are looked up by track kind and sequence together, so equal sequence numbers
    // in two tracks are checked separately.
    const auto it = state->segments.find(UploadState::key(kind, segment.sequence));
    return it != state->segments.end() && it->second.status == UploadState::Status::sent;
}

std::optional<std::chrono::seconds> LocalRetention::maxAge(RetentionPolicy policy) {
    using std::chrono::days;
    switch (policy) {
        case RetentionPolicy::days30:
            return std::chrono::duration_cast<std::chrono::seconds>(days(30));
        case RetentionPolicy::days90:
            return std::chrono::duration_cast<std::chrono::seconds>(days(90));
        case RetentionPolicy::forever:
            return std::nullopt;
    }
    // Reached only for a value outside the enum, which is treated like forever, so nothing is ever
    // old enough.
    return std::nullopt;
}

bool LocalRetention::isFullyUploaded(const RecordingManifest& manifest, const UploadState& state,
                                     const std::vector<std::string>& currentMetadataHashes) {
    if (manifest.captureStatus == CaptureStatus::recording) return false;
    if (!ArchivePayload::isArchivable(manifest)) return false;
    if (!state.metadataSentHash) return false;
    // A hash confirmed for metadata that has changed since it was sent no longer counts, so the
    // recording waits until the new metadata is confirmed.
    if (std::find(currentMetadataHashes.begin(), currentMetadataHashes.end(),
                  *state.metadataSentHash) == currentMetadataHashes.end()) {
        return false;
    }
    for (const Track& track : manifest.tracks) {
        for (const Segment& segment : track.segments) {
            if (!mayDelete(track.kind, segment, state)) return false;
        }
    }
    return true;
}

bool LocalRetention::isOldEnough(RetentionPolicy policy, Timestamp reference, Timestamp now) {
    const auto limit = maxAge(policy);
    if (!limit) return false;
    // The reference is checked against now first, so a reference in the future is never old
    // enough. For example, with days30, a reference at day 0 and now at day 30 meets the limit
    // exactly and passes.
    return now >= reference && now - reference >= *limit;
}

}  // namespace quorel
