#include "archive_http/archive_client.h"

#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "archive_http/curl_exchange.h"
#include "archive_http/retry_after.h"
#include "core/util/sha256.h"

namespace quorel {
namespace {

constexpr const char* kUnreachable = "Can't reach the server";
constexpr const char* kBadAddress = "Bad server address";
constexpr const char* kBadChecksum = "The segment's checksum in the manifest is not valid";
constexpr const char* kBadId =
    "The recording id is not one an archive takes (1 to 64 characters of 0-9, a-f and '-')";
constexpr const char* kRecordingsPath = "/v1/archive/recordings/";
// Only an error text is read from an answer; anything past this is not kept.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// Sends one PUT with the key and turns its outcome into the worker's answer.
ArchiveAnswer send(const std::string& server, std::string_view key,
                   const ArchiveClientSettings& settings, const std::stop_token& cancel,
                   const CurlConnectionPool& connections, const std::string& path,
                   std::vector<std::string> headers, std::string_view body,
                   ArchiveAnswer::Subject subject,
                   std::function<bool(std::size_t, std::string_view)> checkBody = {}) {
    headers.insert(headers.begin(), "Authorization: Bearer " + std::string(key));
    CurlExchange::Request request{"PUT", server + path, std::move(headers), body};
    request.maxAnswerBytes = kMaxAnswerBytes;
    request.checkBody = std::move(checkBody);
    auto response = CurlExchange::run(request, settings, cancel, &connections);
    switch (response.outcome) {
        case CurlExchange::Response::Outcome::badAddress:
            return ArchiveAnswer::conflict(kBadAddress);
        // Only the key can hold a line break here (the checksum is checked before): such a key
        // cannot be the user's.
        case CurlExchange::Response::Outcome::badHeader:
            return ArchiveAnswer::unauthorized();
        // A transient failure either way: only the words differ.
        case CurlExchange::Response::Outcome::notAnswered:
            return ArchiveAnswer::transient(response.problem.empty() ? std::string(kUnreachable)
                                                                     : response.problem);
        case CurlExchange::Response::Outcome::answered:
            break;
    }
    return ArchiveAnswer::fromStatus(
        response.status, response.body,
        ArchiveClient::parseRetryAfter(std::move(response.retryAfter), nowTimestamp()), subject);
}

// The archive's rule for a recording id, checked before the id becomes part of a path: so it
// needs no encoding, and can't name another path ("..", "/", "?").
bool isArchiveId(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '-') return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    }
    return true;
}

// The server's address without the "/" characters at its end, which would double the path's.
std::string withoutTrailingSlash(std::string server) {
    while (!server.empty() && server.back() == '/') server.pop_back();
    return server;
}

}  // namespace

ArchiveClient::ArchiveClient(std::string server, ArchiveClientSettings settings)
    : server_(withoutTrailingSlash(std::move(server))), settings_(std::move(settings)) {}

ArchiveAnswer ArchiveClient::putMetadata(std::string_view key, std::string_view id,
                                         std::string_view json) const noexcept {
    try {
        if (!isArchiveId(id)) return ArchiveAnswer::conflict(kBadId);
        return send(server_, key, settings_, cancel_.get_token(), connections_,
                    kRecordingsPath + std::string(id), {"Content-Type: application/json"}, json,
                    ArchiveAnswer::Subject::metadata);
    } catch (...) {
        // Only running out of memory gets here.
        return ArchiveAnswer::transient(kUnreachable);
    }
}

ArchiveAnswer ArchiveClient::putSegment(std::string_view key, std::string_view id,
                                        Track::Kind track, const Segment& segment,
                                        std::string_view bytes) const noexcept {
    return sendSegment(key, id, track, segment, bytes, {});
}

std::optional<ArchiveAnswer> ArchiveClient::putSegmentIfUnchanged(std::string_view key,
                                                                  std::string_view id,
                                                                  Track::Kind track,
                                                                  const Segment& segment,
                                                                  std::string_view bytes) const {
    // Nothing goes out for an empty body, so there is no last piece to hold back.
    if (bytes.empty())
        return ArchiveTransport::putSegmentIfUnchanged(key, id, track, segment, bytes);
    Sha256 hash;
    bool differs = false;
    auto check = [&](std::size_t offset, std::string_view piece) {
        if (offset == 0) hash.restart();
        hash.add(piece);
        if (offset + piece.size() < bytes.size()) return true;
        differs = hash.finishHex() != segment.sha256;
        return !differs;
    };
    ArchiveAnswer answer = sendSegment(key, id, track, segment, bytes, check);
    if (differs) return std::nullopt;
    return answer;
}

ArchiveAnswer ArchiveClient::sendSegment(
    std::string_view key, std::string_view id, Track::Kind track, const Segment& segment,
    std::string_view bytes,
    std::function<bool(std::size_t, std::string_view)> checkBody) const noexcept {
    try {
        if (!isArchiveId(id)) return ArchiveAnswer::conflict(kBadId);
        if (CurlExchange::hasControlCharacter(segment.sha256))
            return ArchiveAnswer::conflict(kBadChecksum);
        const std::string path = kRecordingsPath + std::string(id) + "/tracks/" +
                                 std::string(Track::toString(track)) + "/segments/" +
                                 std::to_string(segment.sequence);
        return send(server_, key, settings_, cancel_.get_token(), connections_, path,
                    {"Content-Type: audio/mp4", "X-Content-SHA256: " + segment.sha256,
                     "X-Segment-Start-Frame: " + std::to_string(segment.startFrame),
                     "X-Segment-Frames: " + std::to_string(segment.frames)},
                    bytes, ArchiveAnswer::Subject::segment, std::move(checkBody));
    } catch (...) {
        return ArchiveAnswer::transient(kUnreachable);
    }
}

void ArchiveClient::cancel() noexcept {
    cancel_.request_stop();
}

std::optional<double> ArchiveClient::parseRetryAfter(std::optional<std::string> value,
                                                     Timestamp now) {
    return RetryAfter::seconds(value, now);
}

}  // namespace quorel
