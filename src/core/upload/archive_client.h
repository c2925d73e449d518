#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/recording/segment.h"
#include "core/recording/track.h"
#include "core/upload/archive_answer.h"
#include "core/upload/archive_client_settings.h"
#include "core/util/timestamp.h"

namespace quorel {

// Sends a recording's metadata and segment files to the archive server with the user's API key
// (HTTP PUT on libcurl) and turns every outcome into an ArchiveAnswer. One call is one request;
// nothing here retries.
//
// The client holds no mutable state: each call uses its own curl handle, so calls may run on
// several threads at once, and a client may be kept or created for each use. Calls block until
// the answer arrives, the time-out passes or the settings' cancel token is stopped.
//
// The API key is only ever written into the request's Authorization header; answers and messages
// never contain it.
class ArchiveClient {
public:
    // `server` is the base address exactly as configured; paths are appended to it as text, so a
    // trailing slash gives a double slash.
    ArchiveClient(std::string server, std::string key, ArchiveClientSettings settings = {});

    const std::string& server() const { return server_; }
    const ArchiveClientSettings& settings() const { return settings_; }

    // PUT /v1/archive/recordings/<id> with the JSON document from ArchivePayload::metadata.
    ArchiveAnswer putMetadata(std::string_view id, std::string_view json) const noexcept;

    // PUT /v1/archive/recordings/<id>/tracks/<kind>/segments/<sequence> with the segment file's
    // bytes; the checksum and frame range from the manifest go along as headers.
    ArchiveAnswer putSegment(std::string_view id, Track::Kind track, const Segment& segment,
                             std::string_view bytes) const noexcept;

    // Seconds to wait from a Retry-After header value: a positive decimal number of seconds, or
    // an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") still in the future. Anything else is absent.
    static std::optional<double> parseRetryAfter(std::optional<std::string> value, Timestamp now);

private:
    std::string server_;
    std::string key_;
    ArchiveClientSettings settings_;
};

}  // namespace quorel
