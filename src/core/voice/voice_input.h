#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/util/expected.h"
#include "core/voice/voice_input_failure.h"

namespace quorel {

// The microphone as the voice listener hears it: 16 kHz mono float samples in blocks of at most a
// few hundred milliseconds, each stamped with the host time (CLOCK_MONOTONIC nanoseconds) of its
// first sample. The sound server's implementation converts whatever the device delivers.
class VoiceInput {
  public:
    static constexpr int sampleRate = 16000;

    // What an open input calls. Both may be called on the input's own threads (never the real-time
    // one), never after the session that called them is destroyed.
    struct Handlers {
        // A block of samples; the span is valid during the call only.
        std::function<void(std::span<const float> samples, std::uint64_t hostNanos)> samples;
        // When set, the input also hears what the default output plays (its monitor, the far end
        // of a call on the speakers) and hands it here like `samples`, at the same rate and on the
        // same clock, so that its echo can be removed from the microphone. The microphone never
        // depends on it: if the output cannot be heard, only `samples` are delivered. The far
        // end follows the default output when that changes.
        std::function<void(std::span<const float> samples, std::uint64_t hostNanos)> farEnd;
        // The audio configuration changed (the device went, the default input changed, the
        // stream or the connection to the sound server ended): the owner should check whether the
        // session still runs and open the input again if not.
        std::function<void()> configurationChanged;
    };

    // An open microphone; destroying it stops the input (no handler runs once that returned).
    class Session {
      public:
        virtual ~Session() = default;
        // False once the input no longer hears what was opened (the stream or the connection
        // ended, the microphone went, the default input changed): the owner opens it again.
        virtual bool running() const = 0;
    };

    virtual ~VoiceInput() = default;

    // Opens the microphone whose identifier is `deviceUid` (the sound server's node name, as
    // InputDevice::uid), or the system's default input when absent, and starts delivering.
    virtual Expected<std::unique_ptr<Session>, VoiceInputFailure> open(
        const std::optional<std::string>& deviceUid, Handlers handlers) = 0;
};

}  // namespace quorel
