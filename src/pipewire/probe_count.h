#pragma once

#include <cstdint>
#include <string>

namespace quorel {

// What one capture arrangement delivered during the probe's counting time.
struct ProbeCount {
    std::uint64_t callbacks = 0;
    std::uint64_t frames = 0;
    float peak = 0;  // largest absolute sample

    // "callbacks N, frames N, peak -12 dBFS", or "... peak silent" when the peak is 0.
    std::string text() const;
};

}  // namespace quorel
