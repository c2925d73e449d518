/*
 * Builds the micUnavailable state around its message and maps each case to the name written to the
 * event log.
 */
#include "core/voice/voice_listener_state.h"

#include <utility>

namespace quorel {

VoiceListenerState VoiceListenerState::micUnavailable(std::string message) {
    return VoiceListenerState(Case::micUnavailable, std::move(message));
}

std::string_view VoiceListenerState::logName() const {
    switch (case_) {
        case Case::micUnavailable:
            return "mic_unavailable";
        case Case::off:
            return "off";
        case Case::modelMissing:
            return "model_missing";
        case Case::loading:
            return "loading";
        case Case::listening:
            return "listening";
    }
    // Reached only when the stored case holds a value outside the enumerators; such a value is
    // logged as "off".
    return "off";
}

}  // namespace quorel
