#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/voice/voice_input.h"

namespace quorel {

// The core's VoiceInput on PulseAudio: a record stream of 16 kHz mono float samples (the server
// converts) on a connection of the session's own, from the named source (never moved elsewhere)
// or the default input. Blocks of about 100 ms go to the handler on the connection's loop thread,
// stamped with the loop's CLOCK_MONOTONIC reading less the stream's latency. The session stops
// running, and says so through configurationChanged, when its stream or connection ends, its
// source goes, or (listening to the default input) the default input changes. With a far-end
// handler a second record stream hears the default output's monitor the same way, moved to the
// new default output's monitor when that changes; the microphone runs without it if it cannot be
// made.
class PulseVoiceInput final : public VoiceInput {
  public:
    Expected<std::unique_ptr<Session>, VoiceInputFailure> open(
        const std::optional<std::string>& deviceUid, Handlers handlers) override;

  private:
    class StreamSession;
};

}  // namespace quorel
