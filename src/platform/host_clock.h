#pragma once

#include <cstdint>

namespace quorel {

// The host clock: CLOCK_MONOTONIC in nanoseconds. PipeWire stamps audio with the same clock, so
// capture time stamps, manifest anchors and meeting-detection timers share one timeline. Manifests
// name it MonotonicStart::kHostClock.
class HostClock {
  public:
    static std::uint64_t nowNanos();
    // Audio time stamps already carry CLOCK_MONOTONIC nanoseconds; the conversion is the identity.
    static std::uint64_t nanos(std::uint64_t hostTime) { return hostTime; }
};

}  // namespace quorel
