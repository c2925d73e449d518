#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quorel::testing {

// Amplitude of the `frequency` component of samples[begin, end) (Goertzel), for a pure tone of
// amplitude A about A.
inline double toneAmplitude(const std::vector<float>& samples, std::size_t begin, std::size_t end,
                            double frequency, double sampleRate) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
    double previous = 0, beforePrevious = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    return end > begin ? std::sqrt(std::max(power, 0.0)) * 2.0 / static_cast<double>(end - begin)
                       : 0.0;
}

inline double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

// Interleaved sine frames [firstFrame, firstFrame + frames) of a tone that started at frame 0,
// the same on every channel, so that consecutive calls continue one another without a jump.
inline std::vector<float> sineFrames(std::int64_t firstFrame, std::int64_t frames, int channels,
                                     double frequency, double sampleRate, float amplitude = 0.5f) {
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const double phase =
            2.0 * std::numbers::pi * frequency * static_cast<double>(firstFrame + i) / sampleRate;
        const auto value = static_cast<float>(amplitude * std::sin(phase));
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] = value;
    }
    return samples;
}

}  // namespace quorel::testing
