#pragma once

#include <chrono>

namespace quorel {

// Wall-clock instants (dates in manifests and logs).
using Timestamp = std::chrono::system_clock::time_point;

}  // namespace quorel
