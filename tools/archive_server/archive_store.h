#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_server/incoming_body.h"
#include "archive_server/track_kind.h"

namespace quorel::archive_server {

// The archive on disk, one folder per recording:
//
//   <root>/<id>/metadata.json            the latest metadata document, byte for byte as received
//   <root>/<id>/<kind>/000042.m4a        segment 42 of that track, byte for byte as received
//   <root>/<id>/<kind>/000042.json       its record: sequence, byteSize, sha256, startFrame, frames
//   <root>/<id>/page-token               the token that opens the recording's web page, made when
//                                        first needed (see PageAccess)
//   <root>/.incoming/                    segment bodies being received (IncomingBody); whatever a
//                                        crash left there is removed at start
//
// Every file is written atomically and durably. A segment's record is written after its audio and
// is what makes the segment count as stored, so a crash between the two leaves a segment that the
// next upload simply writes again. Recording ids are checked before any path is built from them.
// Calls for the same recording are serialised; different recordings proceed in parallel.
// File-system failures throw StorageError.
class ArchiveStore {
  public:
    struct Segment {
        std::uint64_t sequence = 0;
        std::uint64_t byteSize = 0;
        std::string sha256;  // lower-case hex
        std::uint64_t startFrame = 0;
        std::uint64_t frames = 0;
        bool operator==(const Segment&) const = default;
    };

    struct SegmentUpload {
        TrackKind kind = TrackKind::microphone;
        std::uint64_t sequence = 0;
        std::string sha256;  // the checksum the sender claims, hex in either case
        std::uint64_t startFrame = 0;
        std::uint64_t frames = 0;
    };

    struct Recording {
        std::string id;
        std::string metadata;  // the stored bytes
        std::map<TrackKind, std::vector<Segment>>
            segments;  // by sequence; only tracks that have some
    };

    enum class MetadataOutcome { created, replaced, unchanged, invalid };
    struct MetadataResult {
        MetadataOutcome outcome;
        std::string problem;  // why it was refused, for `invalid`
    };

    enum class SegmentOutcome { created, unchanged, unknownRecording, checksumMismatch, conflict };
    struct SegmentResult {
        SegmentOutcome outcome;
        Segment received;  // what the upload amounts to (its sha256 is computed from the bytes)
        std::optional<Segment> stored;  // the segment already held, for `unchanged` and `conflict`
    };

    // The root folder and the folders missing above it are created, private to the server's user
    // (0700); folders that exist already keep their mode.
    explicit ArchiveStore(std::filesystem::path root);

    // 1 to 64 characters from 0-9, a-f and '-', starting with a digit or letter: lower-case UUIDs
    // and similar tokens, never "." or ".." or anything with a slash.
    static bool isValidRecordingId(std::string_view id);
    // Nothing when `json` is a metadata document the store accepts, else the reason.
    static std::optional<std::string> metadataProblem(std::string_view json);

    // Stores the metadata (latest wins). The first metadata creates the recording.
    MetadataResult putMetadata(const std::string& id, std::string_view json);
    // Stores one segment of a recording that has metadata. The same sequence again is accepted only
    // with the same bytes and frame range; anything else is a conflict and changes nothing.
    SegmentResult putSegment(const std::string& id, const SegmentUpload& upload,
                             std::string_view bytes);
    // The same for a body received into the store: when stored, the file itself is moved into
    // place; otherwise it is left to its owner, which removes it.
    SegmentResult putSegment(const std::string& id, const SegmentUpload& upload,
                             IncomingBody& body);
    // A new file for a body about to be received (the incoming folder is made when first needed).
    std::unique_ptr<IncomingBody> receiveBody();

    bool hasRecording(const std::string& id) const;
    std::optional<Recording> recording(const std::string& id) const;
    std::vector<std::string> recordingIds() const;  // sorted

    // The audio of a stored segment (one whose record is written), byte for byte as received, as
    // an open descriptor (the caller's to close) and its size, so that a part can be read without
    // the rest. Stored audio never changes, so the descriptor's bytes stay the segment's.
    struct StoredAudio {
        int fd = -1;
        std::uint64_t size = 0;
    };
    std::optional<StoredAudio> openSegmentAudio(const std::string& id, TrackKind kind,
                                                std::uint64_t sequence) const;

    // The recording's page token, or nothing when it has none yet (or no such recording).
    std::optional<std::string> pageToken(const std::string& id) const;
    // The recording's page token, made and stored on first use; nothing when no such recording.
    std::optional<std::string> issuePageToken(const std::string& id);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path metadataPath(const std::string& id) const;
    std::filesystem::path segmentPath(const std::string& id, TrackKind kind,
                                      std::uint64_t sequence) const;
    std::filesystem::path segmentRecordPath(const std::string& id, TrackKind kind,
                                            std::uint64_t sequence) const;
    std::filesystem::path pageTokenPath(const std::string& id) const;

  private:
    std::filesystem::path recordingFolder(const std::string& id) const;
    std::filesystem::path incomingFolder() const { return root_ / ".incoming"; }
    SegmentResult storeSegment(const std::string& id, const SegmentUpload& upload, Segment received,
                               const std::function<void(const std::filesystem::path&)>& writeAudio);
    std::shared_ptr<std::mutex> lockFor(const std::string& id) const;
    std::optional<Segment> readSegmentRecord(const std::filesystem::path& path) const;
    std::optional<std::string> readPageToken(const std::string& id) const;

    std::filesystem::path root_;
    mutable std::mutex locksMutex_;
    mutable std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace quorel::archive_server
