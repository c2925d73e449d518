/*
 * Converts voice events to and from one JSON line each. make stamps a new event, and encode writes
 * the set fields into a nlohmann object and dumps it compactly. decode reads the three required
 * members, then each optional one, and turns any json_fields failure into the returned message.
 * Both sides take the kind names from toString, so voiceEventKindFromString accepts exactly what
 * encode writes.
 */
#include "core/voice/voice_event.h"

#include <nlohmann/json.hpp>

#include "core/recording/uuid_v7.h"
#include "core/util/iso_date.h"
#include "core/util/json_fields.h"

namespace quorel {

namespace {

using json_fields::Json;

void putOptional(Json& object, const char* key, const std::optional<std::string>& value) {
    // An absent field writes no key at all, which keeps lines short and matches decode reading a
    // missing member as absent.
    if (value) object[key] = *value;
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = json_fields::optional(object, key);
    if (value == nullptr) return std::nullopt;
    // A present member of another type is left to asString to reject.
    return json_fields::asString(*value, key);
}

}  // namespace

VoiceEvent VoiceEvent::make(Kind kind, Timestamp at) {
    VoiceEvent event;
    // The id is made from the same time stored in `at`, so the id and the date describe the same
    // moment.
    event.id = UUIDv7::string(at);
    event.at = at;
    event.kind = kind;
    return event;
}

std::string VoiceEvent::encode() const {
    // nlohmann's objects keep their members sorted by key.
    Json object = Json::object();
    object["id"] = id;
    object["at"] = IsoDate::formatSeconds(at);
    object["kind"] = std::string(toString(kind));
    putOptional(object, "command", command);
    putOptional(object, "match", match);
    putOptional(object, "project_id", projectId);
    putOptional(object, "action", action);
    putOptional(object, "reason", reason);
    putOptional(object, "recording_id", recordingId);
    if (latencyMs) object["latency_ms"] = *latencyMs;
    putOptional(object, "scenario", scenario);
    putOptional(object, "listener_state", listenerState);
    putOptional(object, "marks_event_id", marksEventId);
    // Text that is not valid UTF-8 (a recogniser's broken character) is written with
    // replacement characters rather than losing the event.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Expected<VoiceEvent, std::string> VoiceEvent::decode(std::string_view line) {
    // Parsing without exceptions yields a discarded value for text that is not JSON, which is
    // checked just below; failures after that arrive as DecodeFailure.
    const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
    if (object.is_discarded()) return std::string("not JSON");
    try {
        json_fields::requireObject(object, "event");
        VoiceEvent event;
        // The required members are read before the optional ones, so a line lacking id fails with
        // that reason even when other members are wrong too.
        event.id = json_fields::asString(json_fields::required(object, "id", "id"), "id");
        event.at = json_fields::asDate(json_fields::required(object, "at", "at"), "at");
        event.kind = json_fields::asEnum<Kind>(json_fields::required(object, "kind", "kind"),
                                               "kind", voiceEventKindFromString);
        event.command = optionalString(object, "command");
        event.match = optionalString(object, "match");
        event.projectId = optionalString(object, "project_id");
        event.action = optionalString(object, "action");
        event.reason = optionalString(object, "reason");
        event.recordingId = optionalString(object, "recording_id");
        // latency_ms is the only integer member, so it is read apart from the string helper.
        if (const Json* latency = json_fields::optional(object, "latency_ms")) {
            event.latencyMs = json_fields::asInt64(*latency, "latency_ms");
        }
        event.scenario = optionalString(object, "scenario");
        event.listenerState = optionalString(object, "listener_state");
        event.marksEventId = optionalString(object, "marks_event_id");
        return event;
    } catch (const json_fields::DecodeFailure& failure) {
        return failure.message;
    }
}

std::string_view toString(VoiceEvent::Kind kind) {
    switch (kind) {
        case VoiceEvent::Kind::listenerState:
            return "listener_state";
        case VoiceEvent::Kind::command:
            return "command";
        case VoiceEvent::Kind::missed:
            return "missed";
        case VoiceEvent::Kind::wrongAction:
            return "wrong_action";
    }
    // Reached only for a value outside the four kinds.
    return "command";
}

std::optional<VoiceEvent::Kind> voiceEventKindFromString(std::string_view text) {
    for (const auto kind : {VoiceEvent::Kind::listenerState, VoiceEvent::Kind::command,
                            VoiceEvent::Kind::missed, VoiceEvent::Kind::wrongAction}) {
        // Matching is exact and case-sensitive against the snake-case names; anything else,
        // including the enum's own case names such as "wrongAction", gives no kind.
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace quorel
