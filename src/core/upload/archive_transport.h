#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/recording/segment.h"
#include "core/recording/track.h"
#include "core/upload/archive_answer.h"
#include "core/util/sha256.h"

namespace quorel {

// How the upload worker's requests reach the archive server. One call is one request and nothing
// here retries: every outcome (the server's answer, a bad address, no network, a time-out, a
// cancelled request) comes back as an ArchiveAnswer for the planner to act on. Calls block until
// the answer is there and may come from several threads at once.
//
// The API key goes with every call because the user may replace it at any time; a transport
// writes it into the request only, never into an answer or a message.
class ArchiveTransport {
  public:
    virtual ~ArchiveTransport() = default;

    // The archive's base address exactly as configured. Upload receipts are kept per address.
    virtual const std::string& server() const = 0;

    // Stores recording `id`'s metadata document (ArchivePayload::metadata).
    virtual ArchiveAnswer putMetadata(std::string_view key, std::string_view id,
                                      std::string_view json) const noexcept = 0;

    // Stores one segment file's bytes; the manifest's record of the segment (sequence, checksum,
    // frame range) goes along.
    virtual ArchiveAnswer putSegment(std::string_view key, std::string_view id, Track::Kind track,
                                     const Segment& segment,
                                     std::string_view bytes) const noexcept = 0;

    // putSegment for bytes that are the segment's only if their SHA-256 is `segment.sha256`:
    // otherwise nothing is stored and the answer is absent. This one works out the hash first; a
    // transport may instead work it out as the bytes go out and hold back their end until it is
    // known.
    virtual std::optional<ArchiveAnswer> putSegmentIfUnchanged(std::string_view key,
                                                               std::string_view id,
                                                               Track::Kind track,
                                                               const Segment& segment,
                                                               std::string_view bytes) const {
        if (Sha256::hex(bytes) != segment.sha256) return std::nullopt;
        return putSegment(key, id, track, segment, bytes);
    }

    // Ends a request in flight at once; it and every later request answer transient without
    // reaching the server. Cannot be undone: the worker calls it when it stops for good.
    virtual void cancel() noexcept = 0;
};

}  // namespace quorel
