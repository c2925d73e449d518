#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorel {

// One buffer of interleaved 32-bit float frames as a sound server hands it over. `data` may be
// null and `byteSize` may disagree with the frame count: the capture callback treats such a buffer
// as unreadable (its channels become silence and a layout event is logged).
//
// A buffer marked `missing` stands for a stream that delivered nothing this cycle while the other
// did (a skipped cycle under load): its channels become silence and the callback reports a gap on
// that track, not a layout fault.
struct CaptureInputBuffer {
    uint32_t channels = 0;
    const void* data = nullptr;
    uint32_t byteSize = 0;
    bool missing = false;
};

// What one real-time cycle delivers: the buffers in channel order (microphone channels first,
// then the system channels), the device sample time of the first frame and the host time
// (CLOCK_MONOTONIC nanoseconds) of the cycle, when known.
struct CaptureInput {
    std::span<const CaptureInputBuffer> buffers;
    std::optional<double> sampleTime;
    std::optional<uint64_t> hostNanos;
};

}  // namespace quorel
