#pragma once

#include <pipewire/stream.h>
#include <spa/node/io.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pipewire/voice_block_queue.h"

namespace quorel {

// One capture stream of the voice input, 32-bit float mono at 16 kHz (the server converts), and
// the path of its samples to a handler. The process callback, on the audio thread, only copies
// each block into a preallocated VoiceBlockQueue, stamped with the graph cycle's host time; the
// connection's event thread drains it (drain()) and hands the samples on in pieces of at most
// 256 ms, split where samples were lost so that each piece's time is right.
//
// Every call but the audio thread's is made with the connection's lock held.
class VoiceStreamTap {
  public:
    using Handler = std::function<void(std::span<const float> samples, std::uint64_t hostNanos)>;
    // The stream's state changes, for the owner (the event thread).
    using StateChanged = void (*)(void* owner, pw_stream_state old, pw_stream_state state,
                                  const char* error);

    // `handler` must outlive the tap.
    explicit VoiceStreamTap(const Handler& handler, StateChanged stateChanged = nullptr,
                            void* owner = nullptr);
    VoiceStreamTap(const VoiceStreamTap&) = delete;
    VoiceStreamTap& operator=(const VoiceStreamTap&) = delete;

    // Makes the stream (it takes `props`) and connects it with `flags`; 0, or a negative errno.
    int connect(pw_core* core, const char* name, pw_properties* props, std::uint32_t flags);
    // Ends the stream; it no longer runs on the audio thread when this returns. Safe to repeat.
    void destroy();
    bool exists() const { return stream_ != nullptr; }

    // The event thread: hands on what the audio thread queued.
    void drain();

  private:
    static const pw_stream_events* events();
    static void onState(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void onIo(void* data, std::uint32_t id, void* area, std::uint32_t size);
    static void onProcess(void* data);
    void deliver();

    const Handler& handler_;
    const StateChanged stateChanged_;
    void* const owner_;
    pw_stream* stream_ = nullptr;
    spa_hook hook_{};
    std::atomic<spa_io_position*> position_{nullptr};
    VoiceBlockQueue queue_;
    // The event thread's.
    std::vector<float> pending_;
    std::uint64_t pendingNanos_ = 0;
};

}  // namespace quorel
