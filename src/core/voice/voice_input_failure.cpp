/*
 * Maps each failure kind to the text shown to the user; only startFailed includes the reason, and
 * a value outside the kinds gets the noFormat text.
 */
#include "core/voice/voice_input_failure.h"

namespace quorel {

std::string VoiceInputFailure::message() const {
    switch (kind) {
        case Kind::deviceNotFound:
            return "The selected microphone is not connected.";
        case Kind::noFormat:
            return "No microphone input.";
        case Kind::startFailed:
            return "The microphone did not start: " + reason;
    }
    return "No microphone input.";
}

}  // namespace quorel
