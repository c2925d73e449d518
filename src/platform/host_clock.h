#pragma once

#include <cstdint>

namespace quorel {

// The host clock: CLOCK_MONOTONIC in nanoseconds. PipeWire stamps audio with the same clock, so
// capture time stamps, manifest anchors and meeting-detection timers share one timeline.
class HostClock {
public:
    static std::uint64_t nowNanos();
    // Audio time stamps already carry CLOCK_MONOTONIC nanoseconds; the conversion is the identity.
    static std::uint64_t nanos(std::uint64_t hostTime) { return hostTime; }
    // The label stored in manifests for this clock.
    static constexpr const char* kClockName = "clock_monotonic";
};

}  // namespace quorel
