#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/cycle_pairer.h"

struct pw_core;

namespace quorel {

// One of the capture engine's two PipeWire capture streams: the microphone (its node as target,
// never moved elsewhere) or the system audio (the default output's monitor, following the
// default). Its process callback runs on the audio thread and hands every block, stamped with the
// cycle it belongs to, to the CyclePairer; nothing there locks, allocates or makes a system call.
//
// It lives on its connection's event thread: create, connect, read and destroy it with the
// connection's lock held. `changed` runs there (lock held) after the state or the negotiated
// format changed.
class CaptureStream {
  public:
    struct Settings {
        std::string nodeName;  // node.name of the stream
        std::string group;     // node.group, shared by both streams: one driver clocks them
        uint32_t rate = 0;
        uint32_t channels = 0;
        std::string positions;  // the microphone's "audio.position" ("FL,FR"); "" when unknown
        std::string target;     // the microphone's node.name
    };

    CaptureStream(CyclePairer& pairer, CyclePairer::Side side, std::function<void()> changed);
    // Destroys the stream; it is detached from the audio thread before this returns.
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Creates and connects the stream. The error is a sentence for the user.
    std::optional<std::string> connect(pw_core* core, const Settings& settings);

    bool streaming() const;
    bool failed() const;
    const std::string& error() const { return error_; }  // the server's words when failed()
    bool ended() const { return ended_; }  // went back to unconnected after connecting
    const char* stateText() const;
    uint32_t negotiatedRate() const { return negotiatedRate_; }  // 0 until the format is known
    uint32_t nodeId() const;

  private:
    struct Listener;

    CyclePairer& pairer_;
    const CyclePairer::Side side_;
    std::function<void()> changed_;
    std::unique_ptr<Listener> listener_;
    int state_ = 0;  // pw_stream_state
    bool ended_ = false;
    std::string error_;
    uint32_t negotiatedRate_ = 0;
};

}  // namespace quorel
