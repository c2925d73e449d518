/*
 * Measures one decoded audio file: duration, peak and RMS in dBFS, and the time of the first frame
 * loud enough to count as an onset. analyze reads the file and hands its interleaved samples to
 * measure, which does every calculation in one pass. levelDb turns linear amplitudes into rounded
 * decibels.
 */
#include "diagnostics/track_analysis.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/audio_file_reader.h"

namespace quorel {

double TrackAnalysis::levelDb(double amplitude) {
    // The negated comparison also catches negative and NaN amplitudes.
    if (!(amplitude > 0)) return silenceDb;
    // For example, 0.5 gives -6.02, rounded to -6.0. An amplitude of 1e-7 would give -140, which
    // is raised to -120.
    const double db = std::max(20.0 * std::log10(amplitude), silenceDb);
    return std::round(db * 10.0) / 10.0;
}

Expected<TrackAnalysis, WriterError> TrackAnalysis::analyze(const std::filesystem::path& path,
                                                            double onsetThresholdDb) {
    auto audio = AudioFileReader::read(path);
    if (!audio) return audio.error();
    return measure(path.filename().string(), audio->samples, audio->sampleRate, audio->channels,
                   onsetThresholdDb);
}

TrackAnalysis TrackAnalysis::measure(std::string file, std::span<const float> samples,
                                     double sampleRate, int channels, double onsetThresholdDb) {
    // A threshold of -30 dBFS gives a linear amplitude of about 0.0316.
    const auto onsetThreshold = static_cast<float>(std::pow(10.0, onsetThresholdDb / 20.0));
    // Zero or negative channel counts give no frames, and a trailing partial frame is ignored.
    const std::int64_t frames =
        channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
    double sumOfSquares = 0;
    float peak = 0;
    std::optional<std::int64_t> onsetFrame;
    for (std::int64_t f = 0; f < frames; ++f) {
        float framePeak = 0;
        for (int c = 0; c < channels; ++c) {
            const float sample = samples[static_cast<std::size_t>(f * channels + c)];
            framePeak = std::max(framePeak, std::fabs(sample));
            // RMS covers every sample of every channel, not per-channel levels.
            sumOfSquares += static_cast<double>(sample) * sample;
        }
        peak = std::max(peak, framePeak);
        // Only the first qualifying frame is kept.
        if (!onsetFrame && framePeak >= onsetThreshold) onsetFrame = f;
    }

    TrackAnalysis analysis;
    analysis.file = std::move(file);
    analysis.sampleRate = sampleRate;
    analysis.channels = channels;
    // For example, 96000 frames at 48000 Hz give 2000 ms.
    analysis.durationMs = std::llround(static_cast<double>(frames) / sampleRate * 1000.0);
    analysis.peakDb = levelDb(peak);
    const double sampleCount = static_cast<double>(frames) * channels;
    // An empty file reads silenceDb instead of dividing by zero.
    analysis.rmsDb = sampleCount > 0 ? levelDb(std::sqrt(sumOfSquares / sampleCount)) : silenceDb;
    if (onsetFrame) {
        analysis.firstOnsetMs =
            std::llround(static_cast<double>(*onsetFrame) / sampleRate * 1000.0);
    }
    return analysis;
}

nlohmann::json TrackAnalysis::toJson() const {
    nlohmann::json json = {{"file", file},         {"sampleRate", sampleRate},
                           {"channels", channels}, {"durationMs", durationMs},
                           {"peakDb", peakDb},     {"rmsDb", rmsDb}};
    if (firstOnsetMs) json["firstOnsetMs"] = *firstOnsetMs;
    return json;
}

}  // namespace quorel
