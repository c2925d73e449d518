#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "archive_http/archive_client_settings.h"
#include "archive_http/curl_connection_pool.h"
#include "core/recording/segment.h"
#include "core/recording/track.h"
#include "core/upload/archive_answer.h"
#include "core/upload/archive_transport.h"
#include "core/util/timestamp.h"

namespace quorel {

// The archive transport over HTTP(S) on libcurl: sends a recording's metadata and segment files to
// the archive server as PUT requests with the user's API key and turns every outcome into an
// ArchiveAnswer. One call is one request; nothing here retries.
//
// Each call uses its own curl handle, so calls may run on several threads at once; they share the
// client's open connections and TLS sessions (a CurlConnectionPool), so that a run of uploads goes
// over one connection as long as the server keeps it open. Calls block until the answer arrives,
// the time-out passes or cancel() is called.
//
// The API key is only ever written into the request's Authorization header; answers and messages
// never contain it.
class ArchiveClient final : public ArchiveTransport {
  public:
    // `server` is the base address exactly as configured; paths are appended to it as text, so a
    // trailing slash gives a double slash.
    explicit ArchiveClient(std::string server, ArchiveClientSettings settings = {});
    ArchiveClient(const ArchiveClient&) = delete;
    ArchiveClient& operator=(const ArchiveClient&) = delete;

    const std::string& server() const override { return server_; }
    const ArchiveClientSettings& settings() const { return settings_; }

    // PUT /v1/archive/recordings/<id> with the JSON document from ArchivePayload::metadata.
    ArchiveAnswer putMetadata(std::string_view key, std::string_view id,
                              std::string_view json) const noexcept override;

    // PUT /v1/archive/recordings/<id>/tracks/<kind>/segments/<sequence> with the segment file's
    // bytes; the checksum and frame range from the manifest go along as headers.
    ArchiveAnswer putSegment(std::string_view key, std::string_view id, Track::Kind track,
                             const Segment& segment,
                             std::string_view bytes) const noexcept override;

    // putSegment that hashes the bytes as they are sent and holds back their last piece until the
    // hash is known: bytes that are not the segment's never reach the server whole (the request
    // ends before their end), and the hashing overlaps the server's work on what went before.
    std::optional<ArchiveAnswer> putSegmentIfUnchanged(std::string_view key, std::string_view id,
                                                       Track::Kind track, const Segment& segment,
                                                       std::string_view bytes) const override;

    // A request in flight ends at once and later requests are not sent; all of them answer
    // "Can't reach the server".
    void cancel() noexcept override;

    // Seconds to wait from a Retry-After header value, as RetryAfter::seconds reads it.
    static std::optional<double> parseRetryAfter(std::optional<std::string> value, Timestamp now);

  private:
    ArchiveAnswer sendSegment(
        std::string_view key, std::string_view id, Track::Kind track, const Segment& segment,
        std::string_view bytes,
        std::function<bool(std::size_t, std::string_view)> checkBody) const noexcept;

    std::string server_;
    ArchiveClientSettings settings_;
    std::stop_source cancel_;
    CurlConnectionPool connections_;
};

}  // namespace quorel
