#pragma once

#include <cstdint>

#include "capture/cycle_stamp.h"

namespace quorel {

// The capture's own sample clock. The driver's position cannot serve as the timeline: it belongs
// to whichever node drives the graph and jumps when the driver changes (start-up, a new default
// output). So the timeline counts the frames delivered, starting at 0, and moves ahead of that
// count only for cycles the capture provably missed: the same driver, at the capture's rate,
// whose position moved on by more than the frames of the previous block. Those extra frames
// become a gap for the capture callback to fill with silence.
class CycleTimeline {
  public:
    explicit CycleTimeline(uint32_t sampleRate) : sampleRate_(sampleRate) {}

    // The sample time of a block of `frames` frames stamped `stamp`; the next block follows it.
    double place(const CycleStamp& stamp, uint32_t frames) noexcept;

  private:
    const uint32_t sampleRate_;
    bool started_ = false;
    uint64_t next_ = 0;
    CycleStamp last_;
    uint64_t lastEnd_ = 0;  // driver position right after the previous block
};

}  // namespace quorel
