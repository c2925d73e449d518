/*
 * Reads the monotonic clock in nanoseconds since an unspecified start, unaffected by changes to
 * wall time.
 */
#include "platform/host_clock.h"

#include <time.h>

namespace quorel {

std::uint64_t HostClock::nowNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace quorel
