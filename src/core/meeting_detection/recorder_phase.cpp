/*
 * Converts recorder phases to and from their lower-case names, and the parse is built on
 * toString() so the two directions always agree.
 */
#include "core/meeting_detection/recorder_phase.h"

namespace quorel {

std::string_view toString(RecorderPhase phase) {
    switch (phase) {
        case RecorderPhase::idle:
            return "idle";
        case RecorderPhase::starting:
            return "starting";
        case RecorderPhase::recording:
            return "recording";
        case RecorderPhase::stopping:
            return "stopping";
    }
    // Reached only for a value outside the four enumerators.
    return "idle";
}

std::optional<RecorderPhase> recorderPhaseFromString(std::string_view text) {
    for (auto phase : {RecorderPhase::idle, RecorderPhase::starting, RecorderPhase::recording,
                       RecorderPhase::stopping}) {
        // Matching is exact and case-sensitive, so any other text gives absent.
        if (toString(phase) == text) return phase;
    }
    return std::nullopt;
}

}  // namespace quorel
