/*
 * Turns an archive server's HTTP status and body into the ArchiveAnswer the uploader acts on. The
 * named constructors build each kind with only the fields that kind uses, and fromStatus picks one
 * of them by status. The body is read as JSON only for a confirmation's page link and a 400's
 * error text, and the server's Retry-After is handed on with every transient answer. Any status
 * not listed, such as 500 or 503, falls to transient, so the uploader tries again rather than
 * giving up.
 */
#include "core/upload/archive_answer.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/util/untrusted_text.h"

namespace quorel {
namespace {

// The string member `name` of a JSON object answer.
std::optional<std::string> stringMember(std::string_view body, const char* name) {
    // With exceptions off, a body that is not JSON comes back as a discarded value, which is not
    // an object, so an empty or malformed answer yields no member instead of throwing.
    const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(name);
    // A member of another type, such as a number or null, counts as absent.
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The string member "error" of a JSON object answer, cleaned: the server's words are shown in the
// menu, logged and stored with the upload state, so they must not be able to forge a line there.
std::optional<std::string> serverError(std::string_view body) {
    const auto error = stringMember(body, "error");
    if (!error) return std::nullopt;
    return UntrustedText::cleaned(*error);
}

}  // namespace

ArchiveAnswer ArchiveAnswer::ok() {
    // Value-initialised: kind ok, empty message, no retry time and no page link.
    return {};
}

ArchiveAnswer ArchiveAnswer::transient(std::string message, std::optional<double> retryAfter) {
    return {Kind::transient, std::move(message), retryAfter};
}

ArchiveAnswer ArchiveAnswer::conflict(std::string message) {
    return {Kind::conflict, std::move(message), std::nullopt};
}

ArchiveAnswer ArchiveAnswer::missingRecording() {
    return {Kind::missingRecording, {}, std::nullopt};
}

ArchiveAnswer ArchiveAnswer::unauthorized() {
    return {Kind::unauthorized, {}, std::nullopt};
}

ArchiveAnswer ArchiveAnswer::fromStatus(long status, std::string_view body,
                                        std::optional<double> retryAfterSeconds, Subject subject) {
    const bool metadata = subject == Subject::metadata;
    switch (status) {
        case 200:
        case 201: {
            ArchiveAnswer answer = ok();
            // Absent when the body is not a JSON object or its pageLink is not a string; the
            // answer stays ok either way.
            answer.pageLink = stringMember(body, "pageLink");
            return answer;
        }
        case 400: {
            const auto error = serverError(body);
            // With no usable error text, e.g. a plain-text 400 body, the message reads "Refused:
            // bad request".
            return conflict("Refused: " + (error ? *error : std::string("bad request")));
        }
        case 401:
        case 403:
            return unauthorized();
        case 404:
            return missingRecording();
        case 405:
            return conflict(
                "The server does not take this upload (405): check that the server address is "
                "an archive server's");
        case 409:
            return conflict(metadata
                                ? "The server refused this recording's details as conflicting (409)"
                                : "The server holds different content for this segment");
        case 413:
            return conflict(metadata
                                ? "The server refused this recording's details as too large (413)"
                                : "The server refused this segment as too large (413)");
        case 422:
            return transient("Arrived damaged (checksum or size); sending again",
                             retryAfterSeconds);
        case 429:
            return transient("Rate limited by server; retrying", retryAfterSeconds);
        default:
            // E.g. a 503 with a Retry-After of 30 seconds gives "Server answered 503" with
            // retryAfterSeconds 30.
            return transient("Server answered " + std::to_string(status), retryAfterSeconds);
    }
}

}  // namespace quorel
