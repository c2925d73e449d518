#pragma once

#include <chrono>

namespace quorel {

// Wall-clock instants (dates in manifests and logs), in microseconds so that every date of the
// years 0000-9999 that a file may hold is representable.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

inline Timestamp nowTimestamp() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace quorel
