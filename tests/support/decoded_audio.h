#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorel::testing {

// An audio file decoded with FFmpeg, independently of the writers' own code paths: what the
// container says and every decoded sample (priming trimmed as the demuxer does it).
struct DecodedAudio {
    std::string error;       // empty when the file was read; else the failed step
    std::string container;   // demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    std::string majorBrand;  // "M4A " for the ipod muxer
    std::string codec;       // "aac", "pcm_s16le"
    std::string profile;     // "LC" for AAC-LC
    int sampleRate = 0;
    int channels = 0;
    std::int64_t containerFrames = -1;       // the stream's duration in frames
    std::vector<std::vector<float>> planes;  // one per channel

    std::int64_t decodedFrames() const {
        return planes.empty() ? 0 : static_cast<std::int64_t>(planes[0].size());
    }

    static DecodedAudio read(const std::filesystem::path& path);
};

}  // namespace quorel::testing
