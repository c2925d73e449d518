#pragma once

#include <string>

namespace quorel {

// The three-second audio check of the setup window: idle, running with this tick's meters and
// its progress, passed with what each track delivered, or failed with a sentence for the user.
struct SelfTestState {
    enum class Kind { idle, running, passed, failed };

    // How long the check listens, in seconds.
    static constexpr double kSeconds = 3.0;
    // The loudest peak must exceed these for a track to count as heard. The system track's bar
    // is lower: a quiet video through the monitor still proves the tap works.
    static constexpr float kMicThreshold = 0.005F;
    static constexpr float kSystemThreshold = 0.0005F;

    Kind kind = Kind::idle;
    // While running: this tick's meters (0 to 1) and the part of the check done (0 to 1).
    float micLevel = 0;
    float systemLevel = 0;
    double progress = 0;
    // Once passed: whether each track delivered signal.
    bool micDetected = false;
    bool systemDetected = false;
    // Once failed: why.
    std::string failure;

    static SelfTestState idle() { return {}; }
    static SelfTestState running(float micLevel, float systemLevel, double progress);
    static SelfTestState passed(bool micDetected, bool systemDetected);
    static SelfTestState failed(std::string text);

    // The outcome for the loudest peaks (0 to 1 full scale) heard during the check.
    static SelfTestState result(float micMaximum, float systemMaximum);
    // The running state after `elapsedSeconds` with this tick's peaks (as AudioMeter shows them).
    static SelfTestState tick(float micPeak, float systemPeak, double elapsedSeconds);

    bool isRunning() const { return kind == Kind::running; }
    bool operator==(const SelfTestState&) const = default;
};

}  // namespace quorel
