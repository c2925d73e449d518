#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/expected.h"
#include "core/util/timestamp.h"

namespace quorel {

// One line of the voice event log: a change of the listener's state or a voice command with its
// outcome, written by the program; or, added to the same file by the person running a trial, a
// command that was spoken and missed or one that did the wrong thing.
//
// A line is one compact JSON object with sorted keys, the field names in snake case ("project_id",
// "latency_ms", ...), the date as whole-second UTC ISO 8601 text, and absent fields left out.
struct VoiceEvent {
    enum class Kind {
        // The listener's state changed ("listener_state").
        listenerState,
        // A voice command and what was done with it ("command").
        command,
        // Added by hand: a start or stop (in `action`) that was spoken and not acted upon.
        missed,
        // Added by hand: the command event named by `marksEventId` did the wrong thing; `action`
        // repeats that command's action ("wrong_action").
        wrongAction,
    };

    // Lower-case UUID version 7 text made from `at`.
    std::string id;
    Timestamp at;
    Kind kind = Kind::command;
    // "start", "assign" or "stop".
    std::optional<std::string> command;
    // The command's project match: "matched", "unclear" or "none".
    std::optional<std::string> match;
    std::optional<std::string> projectId;
    // What was done: "start", "assign", "choose", "ignore", "stop".
    std::optional<std::string> action;
    // Why an action was ignored or failed.
    std::optional<std::string> reason;
    std::optional<std::string> recordingId;
    // Milliseconds from the end of the utterance to the outcome.
    std::optional<std::int64_t> latencyMs;
    // The trial scenario's name; absent outside trials.
    std::optional<std::string> scenario;
    // The listener's state, for a listener state event.
    std::optional<std::string> listenerState;
    // For a wrong-action event: the id of the command event it marks.
    std::optional<std::string> marksEventId;

    // An event of `kind` that happened at `at`, with a new id made from that time and every
    // optional field absent.
    static VoiceEvent make(Kind kind, Timestamp at = nowTimestamp());

    // The event as one compact JSON object, without the line feed.
    std::string encode() const;
    // Reads one line. Fails (with the reason) on JSON that is not an object, a missing or
    // mistyped `id`, `at` or `kind`, an unknown kind, a date that is not a whole-second UTC
    // ISO 8601 date-time, or an optional member of the wrong type. Unknown members are ignored.
    static Expected<VoiceEvent, std::string> decode(std::string_view line);

    bool operator==(const VoiceEvent&) const = default;
};

// "listener_state", "command", "missed", "wrong_action".
std::string_view toString(VoiceEvent::Kind kind);
// Absent for an unknown text.
std::optional<VoiceEvent::Kind> voiceEventKindFromString(std::string_view text);

}  // namespace quorel
