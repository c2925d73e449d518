/*
 * Serves the /v1 API. serve() runs admitted()'s checks, then for the project list and every PUT
 * asks the fault injector whether to answer, drop or delay instead. Otherwise it dispatches by
 * endpoint to the project body, the recording ids, a metadata put or get, or a segment upload.
 * Handlers write JSON answers through jsonAnswer and jsonError, and any StorageError thrown inside
 * the dispatch becomes 507 or 500 with its text logged. Metadata and recording answers carry a
 * page link built from a token the store issues.
 */
#include "archive_server/api_routes.h"

#include <nlohmann/json.hpp>

#include "archive_server/content_digest.h"
#include "archive_server/injected_fault.h"
#include "archive_server/json_answer.h"
#include "archive_server/recording_page.h"
#include "archive_server/storage_error.h"
#include "archive_server/track_kind.h"

namespace quorel::archive_server {
namespace {

using nlohmann::json;

// These are the fields a segment is reported with, shared by upload answers, conflicts and
// recording listings.
json segmentJson(const ArchiveStore::Segment& segment) {
    return {{"sequence", segment.sequence},
            {"byteSize", segment.byteSize},
            {"sha256", segment.sha256},
            {"startFrame", segment.startFrame},
            {"frames", segment.frames}};
}

// The recording's page with its token, as a path on this server: what the client opens for the
// recording.
std::string pageLink(const std::string& id, const std::optional<std::string>& token) {
    // Without a token the link still ends in "?token=", with an empty value.
    return RecordingPage::path(id) + "?token=" + token.value_or("");
}

}  // namespace

ApiRoutes::ApiRoutes(ArchiveStore& store, const ProjectList& projects, FaultInjector& faults,
                     KeyGuard& keys, std::shared_ptr<RequestLog> log)
    : store_(store), projects_(projects), faults_(faults), keys_(keys), log_(std::move(log)) {}

bool ApiRoutes::admitted(const RequestRoute& route, const ServerRequest& req, ServerAnswer& res) {
    if (!keys_.checkApiKey(req, res)) return false;
    // The id is checked before the endpoint and the method, so a malformed id gets 400 before any
    // 404 or 405.
    if (route.recordingId && !ArchiveStore::isValidRecordingId(*route.recordingId)) {
        jsonError(res, 400, "a recording id is 1 to 64 characters of 0-9, a-f and '-'");
        return false;
    }
    if (route.endpoint == RequestRoute::Endpoint::unknown) {
        jsonError(res, 404, "no such endpoint");
        return false;
    }
    if (!route.allows(req.method)) {
        // A 405 answer carries Allow, listing the methods the route accepts.
        res.setHeader("Allow", route.allowHeader());
        jsonError(res, 405, req.method + " is not allowed here");
        return false;
    }
    return true;
}

ApiRoutes::Outcome ApiRoutes::serve(const RequestRoute& route, const ServerRequest& req,
                                    IncomingBody* received, bool& delayed, ServerAnswer& res) {
    if (!admitted(route, req, res)) return Outcome::answered;
    // A GET on anything but the project list is never given a fault.
    const bool protocolRequest =
        route.endpoint == RequestRoute::Endpoint::projects || req.method == "PUT";
    if (protocolRequest) {
        // The outcome "later" means the request is served again after its wait, and `delayed`
        // tells the injector it has already been put off.
        switch (injectFault(faults_, delayed, res)) {
            case FaultOutcome::none:
                break;
            case FaultOutcome::answered:
                return Outcome::answered;
            case FaultOutcome::drop:
                return Outcome::drop;
            case FaultOutcome::later:
                return Outcome::later;
        }
    }

    try {
        switch (route.endpoint) {
            case RequestRoute::Endpoint::projects:
                res.status = 200;
                // The project list is sent as ProjectList's body text, not rebuilt as JSON here.
                res.setContent(projects_.body(), "application/json");
                return Outcome::answered;
            case RequestRoute::Endpoint::recordings:
                jsonAnswer(res, 200, json{{"recordings", store_.recordingIds()}});
                return Outcome::answered;
            case RequestRoute::Endpoint::recording:
                // A PUT stores metadata; any other allowed method reads the recording.
                if (req.method == "PUT")
                    putMetadata(*route.recordingId, req, res);
                else
                    getRecording(*route.recordingId, res);
                return Outcome::answered;
            case RequestRoute::Endpoint::segment:
                putSegment(route, req, received, res);
                return Outcome::answered;
            case RequestRoute::Endpoint::page:
            case RequestRoute::Endpoint::pageAudio:  // answered by PageRoutes
            case RequestRoute::Endpoint::unknown:
                break;
        }
        // This is reached only for the page endpoints and unknown, which this class does not
        // answer.
        jsonError(res, 404, "no such endpoint");
    } catch (const StorageError& error) {
        if (log_) log_->note("storage failure: " + std::string(error.what()));
        // The log gets the error's detail, while the client gets only 507 or 500 with a generic
        // message.
        jsonError(res, error.isFull() ? 507 : 500,
                  error.isFull() ? "storage full" : "storage failure");
    }
    return Outcome::answered;
}

void ApiRoutes::putMetadata(const std::string& id, const ServerRequest& req, ServerAnswer& res) {
    const auto result = store_.putMetadata(id, req.body);
    // Invalid metadata is the only outcome that returns before anything is stored, and
    // result.problem says why.
    if (result.outcome == ArchiveStore::MetadataOutcome::invalid)
        return jsonError(res, 400, result.problem);
    json body{{"id", id}};
    // The metadata is stored by now: a token that cannot be written costs the answer its link,
    // not the confirmation.
    try {
        // When issuePageToken gives nothing, the answer simply has no pageLink.
        if (const auto token = store_.issuePageToken(id)) body["pageLink"] = pageLink(id, token);
    } catch (const StorageError& error) {
        if (log_) log_->note("page token not stored: " + std::string(error.what()));
    }
    // Creation answers 201, while a replacement or no change answers 200; an invalid outcome has
    // already returned above.
    switch (result.outcome) {
        case ArchiveStore::MetadataOutcome::invalid:
            break;
        case ArchiveStore::MetadataOutcome::created:
            body["status"] = "created";
            return jsonAnswer(res, 201, body);
        case ArchiveStore::MetadataOutcome::replaced:
            body["status"] = "replaced";
            return jsonAnswer(res, 200, body);
        case ArchiveStore::MetadataOutcome::unchanged:
            body["status"] = "unchanged";
            return jsonAnswer(res, 200, body);
    }
}

void ApiRoutes::putSegment(const RequestRoute& route, const ServerRequest& req,
                           IncomingBody* received, ServerAnswer& res) {
    const std::string& id = *route.recordingId;
    // The path is checked in order, kind, then sequence, then whether the recording exists, before
    // any header is read.
    const auto kind = parseTrackKind(route.kind);
    if (!kind) return jsonError(res, 400, "a track kind is microphone, system or mixed");
    const auto sequence = RequestRoute::decimal(route.sequence);
    if (!sequence)
        return jsonError(res, 400, "a segment sequence is a non-negative decimal integer");
    if (!store_.hasRecording(id))
        return jsonError(res, 404, "unknown recording: send its metadata first");

    const auto sha256 = req.header("X-Content-SHA256");
    if (!sha256) return jsonError(res, 400, "missing X-Content-SHA256");
    if (!ContentDigest::isSha256Hex(*sha256))
        return jsonError(res, 400, "X-Content-SHA256 must be 64 hexadecimal digits");
    // The start frame and frame count start at 0 and are filled from their headers below.
    ArchiveStore::SegmentUpload upload{*kind, *sequence, *sha256, 0, 0};
    // Each header name is paired with the field it fills, so both headers get the same checks for
    // being missing or not a number.
    for (auto [name, field] : {std::pair{"X-Segment-Start-Frame", &upload.startFrame},
                               std::pair{"X-Segment-Frames", &upload.frames}}) {
        const auto value = req.header(name);
        if (!value) return jsonError(res, 400, std::string("missing ") + name);
        const auto number = RequestRoute::decimal(*value);
        if (!number)
            return jsonError(res, 400,
                             std::string(name) + " must be a non-negative decimal integer");
        *field = *number;
    }

    // The body is either streamed into `received` or held in req.body, and whichever one is used
    // must be non-empty.
    if (received ? received->size() == 0 : req.body.empty())
        return jsonError(res, 400, "a segment is never empty: no bytes were sent");

    const auto result = received ? store_.putSegment(id, upload, *received)
                                 : store_.putSegment(id, upload, req.body);
    // The body is built before the outcome is known, and the conflict message reuses its kind
    // name.
    json body = segmentJson(result.received);
    body["id"] = id;
    body["kind"] = std::string(trackKindName(*kind));
    switch (result.outcome) {
        case ArchiveStore::SegmentOutcome::created:
            body["status"] = "created";
            return jsonAnswer(res, 201, body);
        case ArchiveStore::SegmentOutcome::unchanged:
            body["status"] = "unchanged";
            return jsonAnswer(res, 200, body);
        // The store's own check can still find the recording unknown, and that is answered like
        // the earlier check.
        case ArchiveStore::SegmentOutcome::unknownRecording:
            return jsonError(res, 404, "unknown recording: send its metadata first");
        case ArchiveStore::SegmentOutcome::checksumMismatch:
            // A 422 answer returns the digest of what the store received alongside the error.
            return jsonAnswer(
                res, 422,
                json{{"error", "checksum mismatch"}, {"received", result.received.sha256}});
        case ArchiveStore::SegmentOutcome::conflict:
            // For example, this gives "segment 3 of the mixed track is already stored with
            // different content", with the stored segment's fields.
            return jsonAnswer(res, 409,
                              json{{"error", "segment " + std::to_string(*sequence) + " of the " +
                                                 body["kind"].get<std::string>() +
                                                 " track is already stored with different content"},
                                   {"stored", segmentJson(*result.stored)}});
    }
}

void ApiRoutes::getRecording(const std::string& id, ServerAnswer& res) {
    // Unlike in putMetadata, a StorageError from issuePageToken here is not caught locally, so the
    // whole answer becomes 500 or 507.
    const auto recording = store_.recording(id);
    if (!recording) return jsonError(res, 404, "unknown recording");
    const auto token = store_.issuePageToken(id);
    json segments = json::object();
    // Segments are grouped under each track kind's name, in the order the store lists them.
    for (const auto& [kind, list] : recording->segments) {
        json entries = json::array();
        for (const auto& segment : list) entries.push_back(segmentJson(segment));
        segments[std::string(trackKindName(kind))] = std::move(entries);
    }
    // With exceptions off, metadata that fails to parse gives a discarded value instead of
    // throwing. metadataSha256 is taken over the raw stored text.
    jsonAnswer(
        res, 200,
        json{{"id", id},
             {"metadata", json::parse(recording->metadata, nullptr, /*allow_exceptions=*/false)},
             {"metadataSha256", ContentDigest::sha256Hex(recording->metadata)},
             {"pageLink", pageLink(id, token)},
             {"segments", std::move(segments)}});
}

}  // namespace quorel::archive_server
