#pragma once

#include <cstdint>

#include "capture/capture_buffers.h"
#include "capture/capture_input.h"

namespace quorel {

// The real-time heart of the capture: turns one cycle's input buffers into a mono microphone
// block and an interleaved system block on one timeline, and hands them to the rings.
//
// - Input channels [0, micChannels) are the microphone: finite samples are summed per frame and
//   scaled by 1/n for n ≥ 2 contributing channels, then clamped to [-1, 1]. The next
//   `systemChannels` channels are the system track, kept as they are (non-finite samples become
//   0). Further channels are ignored.
// - A device sample time that jumps ahead by at least one frame is a gap: it is logged as an
//   event and filled with silence on both tracks, so the two tracks keep one timeline.
// - A full ring drops the whole block from both tracks (logged as an overflow event); the
//   timeline does not advance, so the tracks stay aligned.
// - Buffers with a null pointer or the wrong size, and a channel total other than
//   micChannels + systemChannels, log a layout event; the frames are still written, the unreadable
//   channels as silence.
//
// process() takes no lock, allocates nothing and makes no system call. It must be called from one
// thread at a time (the audio thread).
class CaptureCallback {
  public:
    CaptureCallback(CaptureBuffers& buffers, uint32_t micChannels);

    void process(const CaptureInput& input) noexcept;

    // Frames written to both rings so far, including silence filled into gaps.
    uint64_t timelineFrames() const { return timelineFrames_; }

  private:
    void fillGap(uint64_t frames) noexcept;
    void pushOverflow(int32_t writeResult, uint64_t frames) noexcept;

    CaptureBuffers& buffers_;
    const uint32_t micChannels_;
    const uint32_t systemChannels_;
    double expectedSampleTime_ = 0;
    bool timelineValid_ = false;
    uint64_t timelineFrames_ = 0;
};

}  // namespace quorel
