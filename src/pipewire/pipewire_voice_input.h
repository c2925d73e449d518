#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/voice/voice_input.h"

namespace quorel {

// The voice listener's microphone on PipeWire: a capture stream of 32-bit float mono at 16 kHz
// (the server converts the device's format and rate) on a connection of its own, targeted at the
// microphone's node by name (node.dont-reconnect: it ends instead of moving elsewhere when the
// microphone goes), or following the default input when no microphone is named.
//
// Before the stream is made, the graph is read on the same connection (GraphModel): a named
// microphone that is not there is "not connected", and no default input means there is no
// input. While the session runs, the graph model reports the microphone's node going, a change of
// the default input and a lost connection, and the stream reports its own end or error; each is a
// configuration change.
//
// With a far-end handler, a second capture stream on the same connection hears the default
// output's monitor (stream.capture.sink, following the default output); its state is no concern of
// the microphone's, and if it cannot be made the microphone runs alone.
//
// Each stream is a VoiceStreamTap: its process callback only copies each block into a
// preallocated queue, and the connection's event thread drains both every `deliveryInterval` and
// hands the samples on. Handlers run there, with the connection's lock held: they must return
// quickly and must not call back into the input.
class PipeWireVoiceInput final : public VoiceInput {
  public:
    struct Options {
        std::string name = "quorel-voice";  // application.name of the connection
        // For connecting, reading the graph and for the stream to start.
        std::chrono::milliseconds timeout{5000};
        std::chrono::milliseconds deliveryInterval{100};
    };

    PipeWireVoiceInput() = default;
    explicit PipeWireVoiceInput(Options options) : options_(std::move(options)) {}

    Expected<std::unique_ptr<Session>, VoiceInputFailure> open(
        const std::optional<std::string>& deviceUid, Handlers handlers) override;

  private:
    class StreamSession;
    Options options_;
};

}  // namespace quorel
