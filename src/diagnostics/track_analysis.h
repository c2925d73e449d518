#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/util/expected.h"
#include "media/writer_error.h"

namespace quorel {

// Levels and timing of one recorded audio file, as the self test judges them.
struct TrackAnalysis {
    // The floor of both levels: a silent file reads -120 dBFS.
    static constexpr double silenceDb = -120.0;

    std::string file;  // last path component of the analysed file
    double sampleRate = 0;
    int channels = 0;
    std::int64_t durationMs = 0;  // round(frames / sampleRate x 1000)
    double peakDb = silenceDb;    // dBFS, one decimal
    double rmsDb = silenceDb;     // dBFS, one decimal
    // Time of the first frame whose largest absolute sample reaches the onset threshold.
    std::optional<std::int64_t> firstOnsetMs;

    // Reads the whole file (AudioFileReader: its own rate and channel count, without the
    // encoder's padding beyond the stated length) and measures it. Failures are the reader's.
    static Expected<TrackAnalysis, WriterError> analyze(const std::filesystem::path& path,
                                                        double onsetThresholdDb);
    // Measures interleaved samples (frames x channels) of the file named `file`. The onset is
    // the first frame whose largest absolute sample reaches onsetThresholdDb (dBFS).
    static TrackAnalysis measure(std::string file, std::span<const float> samples,
                                 double sampleRate, int channels, double onsetThresholdDb);

    // A level in dBFS from a linear amplitude: 20 log10(amplitude), at least silenceDb, rounded
    // to one decimal; silenceDb for 0.
    static double levelDb(double amplitude);

    // Keys are the field names; "firstOnsetMs" is left out when there is no onset.
    nlohmann::json toJson() const;

    bool operator==(const TrackAnalysis&) const = default;
};

}  // namespace quorel
