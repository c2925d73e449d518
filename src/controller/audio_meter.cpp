/*
 * Maps a linear peak to a 0 to 1 meter level on a decibel scale.
 */
#include "controller/audio_meter.h"

#include <algorithm>
#include <cmath>

namespace quorel {

float AudioMeter::level(float peak) {
    if (!(peak > 0)) return 0;
    // For peak 0.1: 20·log10 gives -20 dB, and (-20 + 60) / 60 ≈ 0.67.
    const float value = (20.0F * std::log10(peak) - kFloorDb) / -kFloorDb;
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0F, 1.0F);
}

}  // namespace quorel
