/*
 * Holds the container, codec, sample rate, channels and optional bitrate of a track's files, with
 * factories for AAC in m4a and 16-bit PCM in caf.
 */
#pragma once

#include <optional>
#include <string>

namespace quorel {

// Format of a track's files.
struct AudioFormat {
    std::string container;
    std::string codec;
    double sampleRate = 0;
    int channels = 0;
    std::optional<int> bitrate;

    static AudioFormat aac(int channels, double sampleRate, int bitrate) {
        return {"m4a", "aac", sampleRate, channels, bitrate};
    }
    // The arguments are rate then channels, the reverse of aac().
    static AudioFormat pcm16(double sampleRate, int channels) {
        return {"caf", "pcm_s16le", sampleRate, channels, std::nullopt};
    }
    bool operator==(const AudioFormat&) const = default;
};

}  // namespace quorel
