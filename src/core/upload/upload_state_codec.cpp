/*
 * Turns per-server upload states into uploads.json text and back, using the shared json_fields
 * helpers for strict reading. Encoding builds one object per state and item, leaves absent
 * optionals out, and toText reshapes nlohmann's dump into the stored layout. Decoding parses
 * without exceptions, reads the version 2 layout and, if that fails, the single-state layout;
 * helper failures arrive as DecodeFailure and become the error text.
 */
#include "core/upload/upload_state_codec.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/util/iso_date.h"
#include "core/util/json_fields.h"

namespace quorel {
namespace {

using namespace json_fields;

// --- encoding ---

Json encodeItem(const UploadState::Item& item) {
    // Status is written by name and attempts always; the three optional fields only when set,
    // which is why decodeItem reads them as optional.
    Json j = {{"status", UploadState::toString(item.status)}, {"attempts", item.attempts}};
    if (item.lastError) j["last_error"] = *item.lastError;
    if (item.nextAttemptAt) j["next_attempt_at"] = IsoDate::formatSeconds(*item.nextAttemptAt);
    if (item.serverDirectedUntil) {
        j["server_directed_until"] = IsoDate::formatSeconds(*item.serverDirectedUntil);
    }
    return j;
}

Json encodeStateJson(const UploadState& state) {
    Json segments = Json::object();
    // An empty segments map still writes an empty object, because decodeStateJson requires the
    // key.
    for (const auto& [key, item] : state.segments) segments[key] = encodeItem(item);
    Json j = {{"server", state.server}, {"segments", std::move(segments)}};
    if (state.metadataSentHash) j["metadata_sent_hash"] = *state.metadataSentHash;
    if (state.metadataFailure) j["metadata_failure"] = encodeItem(*state.metadataFailure);
    if (state.completedAt) j["completed_at"] = IsoDate::formatSeconds(*state.completedAt);
    if (state.pageURL) j["page_url"] = *state.pageURL;
    return j;
}

// Pretty text in the platform encoder's layout: nlohmann's two-space indentation with a blank
// inserted before every member colon, and every '/' inside a string escaped as "\/".
std::string toText(const Json& j) {
    // ensure_ascii is off and invalid UTF-8 is replaced rather than thrown, so this dump does not
    // fail on bad text.
    const std::string compact = j.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string text;
    text.reserve(compact.size() + compact.size() / 8);
    bool inString = false;
    bool escaped = false;
    // Tracks whether the scan is inside a string, so only structural colons get a blank: {"a":
    // "x/y:z"} becomes "a" : "x\/y:z". The escaped flag keeps \" from ending the string.
    for (char c : compact) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            } else if (c == '/') {
                text.push_back('\\');
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ':') {
            text.push_back(' ');
        }
        text.push_back(c);
    }
    return text;
}

bool isValidUtf8(const std::string& text) {
    // With its default strict handler nlohmann throws type_error when dumping invalid UTF-8; that
    // throw is the test.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// --- decoding ---

UploadState::Item decodeItem(const Json& j, const std::string& where) {
    // where is the path named in failure messages, such as servers["s"].segments["microphone/0"].
    requireObject(j, where);
    UploadState::Item item;
    const Json& status = required(j, "status", where);
    const std::string text = asString(status, where + ".status");
    auto parsed = UploadState::statusFromString(text);
    // An unknown name fails the whole read instead of falling back to a default.
    if (!parsed) fail(where + ".status", "unknown value \"" + text + "\"");
    item.status = *parsed;
    item.attempts = asInt(required(j, "attempts", where), where + ".attempts");
    if (auto v = optional(j, "last_error")) item.lastError = asString(*v, where + ".last_error");
    if (auto v = optional(j, "next_attempt_at")) {
        item.nextAttemptAt = asDate(*v, where + ".next_attempt_at");
    }
    if (auto v = optional(j, "server_directed_until")) {
        item.serverDirectedUntil = asDate(*v, where + ".server_directed_until");
    }
    return item;
}

UploadState decodeStateJson(const Json& j, const std::string& where) {
    requireObject(j, where);
    UploadState state;
    state.server = asString(required(j, "server", where), where + ".server");
    if (auto v = optional(j, "metadata_sent_hash")) {
        state.metadataSentHash = asString(*v, where + ".metadata_sent_hash");
    }
    if (auto v = optional(j, "metadata_failure")) {
        state.metadataFailure = decodeItem(*v, where + ".metadata_failure");
    }
    const Json& segments = required(j, "segments", where);
    requireObject(segments, where + ".segments");
    for (const auto& [key, value] : segments.items()) {
        state.segments[key] = decodeItem(value, where + ".segments[\"" + key + "\"]");
    }
    if (auto v = optional(j, "completed_at"))
        state.completedAt = asDate(*v, where + ".completed_at");
    if (auto v = optional(j, "page_url")) state.pageURL = asString(*v, where + ".page_url");
    return state;
}

UploadStatesByServer decodeVersion2(const Json& j) {
    requireObject(j, "uploads");
    // The version is required but any number is accepted; the layout is recognised by "servers".
    if (!required(j, "version", "uploads").is_number()) fail("version", "expected a number");
    const Json& servers = required(j, "servers", "uploads");
    requireObject(servers, "servers");
    UploadStatesByServer states;
    // Each entry keeps its own inner server field; UploadStore::load replaces it with the key.
    for (const auto& [server, value] : servers.items()) {
        states[server] = decodeStateJson(value, "servers[\"" + server + "\"]");
    }
    return states;
}

}  // namespace

Expected<std::string, UploadStateCodec::EncodeError> UploadStateCodec::encode(
    const UploadStatesByServer& states) {
    Json servers = Json::object();
    for (const auto& [server, state] : states) {
        // Both the map key and the state's own address are checked, because the replace handler
        // would otherwise alter them in the dump.
        if (!isValidUtf8(server) || !isValidUtf8(state.server)) {
            return EncodeError{"the server address is not valid UTF-8"};
        }
        servers[server] = encodeStateJson(state);
    }
    return toText(Json{{"servers", std::move(servers)}, {"version", currentVersion}});
}

Expected<UploadStatesByServer, std::string> UploadStateCodec::decode(std::string_view text) {
    // A parse error comes back as a discarded value instead of an exception.
    Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::string("not valid JSON");
    try {
        return decodeVersion2(j);
    } catch (const DecodeFailure& version2) {
        try {
            UploadState state = decodeStateJson(j, "uploads");
            std::string server = state.server;
            return UploadStatesByServer{{std::move(server), std::move(state)}};
        } catch (const DecodeFailure&) {
            // When both readings fail, the version 2 message is returned, not the single-state
            // one.
            return version2.message;
        }
    }
}

std::string UploadStateCodec::encodeState(const UploadState& state) {
    return toText(encodeStateJson(state));
}

// Reads only the single-state form; a version 2 text fails here for lack of a top-level server.
Expected<UploadState, std::string> UploadStateCodec::decodeState(std::string_view text) {
    Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::string("not valid JSON");
    try {
        return decodeStateJson(j, "uploads");
    } catch (const DecodeFailure& failure) {
        return failure.message;
    }
}

}  // namespace quorel
