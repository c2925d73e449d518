/*
 * Renders one capture arrangement's tally as a line, with the peak sample in decibels of full
 * scale.
 */
#include "pipewire/probe_count.h"

#include <cmath>
#include <cstdio>

namespace quorel {

std::string ProbeCount::text() const {
    std::string level = "silent";
    if (peak > 0) {
        char buffer[32];
        // A peak of 0.25 gives about -12 dBFS.
        std::snprintf(buffer, sizeof buffer, "%.0f dBFS",
                      20.0 * std::log10(static_cast<double>(peak)));
        level = buffer;
    }
    return "callbacks " + std::to_string(callbacks) + ", frames " + std::to_string(frames) +
           ", peak " + level;
}

}  // namespace quorel
