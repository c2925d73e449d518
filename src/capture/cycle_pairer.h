#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/capture_callback.h"
#include "capture/cycle_stamp.h"
#include "capture/cycle_timeline.h"

namespace quorel {

// Joins the blocks of two capture streams that one driver clocks together (the microphone and the
// system audio) into one capture callback per cycle: microphone channels first, then the system
// channels, the sample time from CycleTimeline and the cycle's start time as host time.
//
// Within a cycle the two blocks arrive one after the other, in either order. The first is copied
// aside; the second, if it carries the same cycle stamp, completes the pair and both go to the
// callback at once. Nothing ever waits for a block that does not come: a block still set aside
// when the next block of any other cycle (or the same side again) arrives is delivered alone, with
// the missing side as silence and a gap on its track. When the other stream is
// known not to be streaming, a block is delivered alone at once. Blocks before the first complete
// pair are dropped, so both tracks start with the same cycle.
//
// offer() runs on the audio thread: no lock, no allocation, no system call. setStreaming() may be
// called from any thread.
class CyclePairer {
  public:
    enum Side { kMic = 0, kSystem = 1 };

    // Copies aside at most CaptureBuffers::kScratchFrames frames per side; larger blocks are
    // passed on without data (the callback skips them).
    CyclePairer(CaptureCallback& callback, uint32_t micChannels, uint32_t systemChannels,
                uint32_t sampleRate);

    // One block of interleaved float frames from one side (`data` may be null).
    void offer(Side side, const CycleStamp& stamp, const void* data, uint32_t byteSize) noexcept;

    // Whether a side's stream is currently streaming (both are assumed to be at first).
    void setStreaming(Side side, bool streaming) {
        streaming_[side].store(streaming, std::memory_order_release);
    }

    uint64_t pairedCycles() const { return paired_.load(std::memory_order_relaxed); }
    uint64_t loneBlocks() const { return lone_.load(std::memory_order_relaxed); }
    uint64_t droppedBeforeStart() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    struct Held {
        bool present = false;
        Side side = kMic;
        CycleStamp stamp;
        const void* data = nullptr;  // the side's stash, or null when the block was too large
        uint32_t byteSize = 0;
    };

    void deliver(const CaptureInputBuffer& mic, const CaptureInputBuffer& system,
                 const CycleStamp& stamp) noexcept;
    void deliverAlone(Side side, const CycleStamp& stamp, const void* data,
                      uint32_t byteSize) noexcept;
    void hold(Side side, const CycleStamp& stamp, const void* data, uint32_t byteSize) noexcept;

    CaptureCallback& callback_;
    const uint32_t channels_[2];
    CycleTimeline timeline_;
    std::unique_ptr<float[]> stash_[2];
    Held held_;
    bool started_ = false;
    std::atomic<bool> streaming_[2] = {true, true};
    std::atomic<uint64_t> paired_{0};
    std::atomic<uint64_t> lone_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace quorel
