#pragma once

#include <string>

namespace quorel {

// Why the microphone could not be opened for the voice listener.
struct VoiceInputFailure {
    enum class Kind {
        deviceNotFound,  // the selected microphone is not connected
        noFormat,        // there is no input to listen to (no microphone, no format)
        startFailed,     // the input was there but did not start; `reason` says why
    };

    Kind kind = Kind::startFailed;
    std::string reason;

    // The text shown to the user: "The selected microphone is not connected.", "No microphone
    // input.", "The microphone did not start: <reason>".
    std::string message() const;

    bool operator==(const VoiceInputFailure&) const = default;
};

}  // namespace quorel
