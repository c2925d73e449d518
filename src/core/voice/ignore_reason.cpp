/*
 * Maps each IgnoreReason to its fixed raw text and back. The parser tries the four reasons in turn
 * against toString, so the two directions agree.
 */
#include "core/voice/ignore_reason.h"

namespace quorel {

std::string_view toString(IgnoreReason reason) {
    switch (reason) {
        case IgnoreReason::alreadyRecording:
            return "already_recording";
        case IgnoreReason::notRecording:
            return "not_recording";
        case IgnoreReason::busy:
            return "busy";
        case IgnoreReason::notSure:
            return "not_sure";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer; it
    // then reads as "busy".
    return "busy";
}

std::optional<IgnoreReason> ignoreReasonFromString(std::string_view text) {
    for (auto reason : {IgnoreReason::alreadyRecording, IgnoreReason::notRecording,
                        IgnoreReason::busy, IgnoreReason::notSure}) {
        // Matching is exact and case-sensitive: "Busy" or "busy " yields absent.
        if (toString(reason) == text) return reason;
    }
    return std::nullopt;
}

}  // namespace quorel
