#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorel {

// Host-clock anchor of a recording's event offsets: the session's creation time at first, the
// first captured frame's time once that is known.
struct MonotonicStart {
    // The label of the clock the anchor and the offsets are measured on: the host's
    // CLOCK_MONOTONIC, which PipeWire stamps audio with and the platform's HostClock reads.
    static constexpr const char* kHostClock = "clock_monotonic";

    std::uint64_t hostTimeNanos = 0;
    bool firstFrameConfirmed = false;
    std::optional<std::int64_t> startLatencyMs;
    std::string clock = kHostClock;

    MonotonicStart() = default;
    MonotonicStart(std::uint64_t hostTimeNanos, bool firstFrameConfirmed,
                   std::optional<std::int64_t> startLatencyMs)
        : hostTimeNanos(hostTimeNanos),
          firstFrameConfirmed(firstFrameConfirmed),
          startLatencyMs(startLatencyMs) {}

    bool operator==(const MonotonicStart&) const = default;
};

}  // namespace quorel
