#pragma once

#include <cstdint>
#include <memory>

#include "capture/capture_callback.h"

namespace quorel {

// Puts the blocks of two record streams on one timeline. PulseAudio hands each stream's data over
// on its own, in blocks of its own size, so the aligner queues each side and passes to the capture
// callback as many frames as both sides hold, the microphone's channels first. The timeline is the
// count of frames passed on; the host time of a block is that of its first queued frame.
//
// A side that runs more than `maxSkewFrames` ahead of a silent partner goes out alone (the
// partner's channels as silence and a gap on the partner's track, as the PipeWire capture does
// with a block whose partner never comes), so neither queue grows without bound. A hole the server
// reports in one stream becomes silence on that track and a gap event for it.
//
// Everything runs on one thread (the connection's loop thread); nothing locks, allocates or makes a
// system call after construction.
class StreamAligner {
  public:
    enum class Side { mic, system };

    StreamAligner(CaptureCallback& callback, CaptureBuffers& buffers, uint32_t micChannels,
                  uint32_t systemChannels, uint32_t sampleRate, uint32_t maxSkewFrames);
    ~StreamAligner();
    StreamAligner(const StreamAligner&) = delete;
    StreamAligner& operator=(const StreamAligner&) = delete;

    // `frames` interleaved frames of the side's width; `hostNanos` is the CLOCK_MONOTONIC time of
    // the first one.
    void push(Side side, const float* samples, uint32_t frames, uint64_t hostNanos) noexcept;
    // `frames` the server lost on this side.
    void pushHole(Side side, uint32_t frames, uint64_t hostNanos) noexcept;

    uint64_t pairedFrames() const { return pairedFrames_; }
    uint64_t loneFrames() const { return loneFrames_; }

  private:
    struct Queue;
    void append(Queue& queue, const float* samples, uint32_t frames, uint64_t hostNanos) noexcept;
    void drain() noexcept;
    void emit(uint32_t frames, bool withMic, bool withSystem) noexcept;

    CaptureCallback& callback_;
    CaptureBuffers& buffers_;
    const uint32_t sampleRate_;
    const uint32_t maxSkew_;
    std::unique_ptr<Queue> mic_;
    std::unique_ptr<Queue> system_;
    uint64_t timeline_ = 0;
    uint64_t pairedFrames_ = 0;
    uint64_t loneFrames_ = 0;
};

}  // namespace quorel
