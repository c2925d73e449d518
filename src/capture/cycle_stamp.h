#pragma once

#include <cstdint>

namespace quorel {

// Where a block of captured audio sits in the sound server's graph: the driver that clocked the
// cycle, the driver's frame position at the cycle start, the cycle's start time (CLOCK_MONOTONIC
// nanoseconds) and the driver's rate. `valid` is false when the server has not told the stream its
// position yet.
struct CycleStamp {
    bool valid = false;
    uint32_t clockId = 0;
    uint64_t position = 0;
    uint64_t nanos = 0;
    uint32_t rate = 0;

    // Two blocks belong to the same cycle when the same driver clocked them at the same position.
    bool sameCycle(const CycleStamp& other) const {
        return valid && other.valid && clockId == other.clockId && position == other.position;
    }
};

}  // namespace quorel
