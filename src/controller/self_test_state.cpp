/*
 * Builds the check's states through named factories that set only the fields of their own kind,
 * leaving the rest at their defaults, so the defaulted == compares states cleanly. tick makes a
 * running state from this tick's peaks and elapsed time, and result turns the loudest peaks into a
 * passed state.
 */
#include "controller/self_test_state.h"

#include "controller/audio_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorel {

SelfTestState SelfTestState::running(float micLevel, float systemLevel, double progress) {
    SelfTestState state;
    state.kind = Kind::running;
    state.micLevel = micLevel;
    state.systemLevel = systemLevel;
    state.progress = progress;
    return state;
}

SelfTestState SelfTestState::passed(bool micDetected, bool systemDetected) {
    SelfTestState state;
    state.kind = Kind::passed;
    state.micDetected = micDetected;
    state.systemDetected = systemDetected;
    return state;
}

SelfTestState SelfTestState::failed(std::string text) {
    SelfTestState state;
    state.kind = Kind::failed;
    state.failure = std::move(text);
    return state;
}

// Strictly greater: a peak equal to the threshold counts as silent. For example, a mic maximum of
// 0.004 gives micDetected false, and a system maximum of 0.001 gives systemDetected true. This
// never yields a failed state.
SelfTestState SelfTestState::result(float micMaximum, float systemMaximum) {
    return passed(micMaximum > kMicThreshold, systemMaximum > kSystemThreshold);
}

// Progress is elapsed over kSeconds, clamped: 1.5 s gives 0.5, 4 s gives 1, and a negative time
// gives 0.
SelfTestState SelfTestState::tick(float micPeak, float systemPeak, double elapsedSeconds) {
    const double progress = std::clamp(elapsedSeconds / kSeconds, 0.0, 1.0);
    return running(AudioMeter::level(micPeak), AudioMeter::level(systemPeak), progress);
}

}  // namespace quorel
