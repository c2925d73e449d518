#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/util/expected.h"
#include "media/writer_error.h"

namespace quorel {

// Reads a whole audio file (any container and codec FFmpeg decodes, e.g. the recorder's .m4a
// segments) as interleaved 32-bit float samples at the file's own rate and channel count.
class AudioFileReader {
  public:
    struct Audio {
        double sampleRate = 0;
        int channels = 0;
        std::vector<float> samples;  // interleaved: frames x channels

        std::int64_t frames() const {
            return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
        }
    };

    // Decodes the file's best audio stream. Frames beyond the length the container states (an
    // AAC encoder's padding of its last packet) are not part of the file's audio and are left
    // out. Failures: "open" (the file cannot be opened as media), "read format" (no decodable
    // audio stream), "set client format" (the float converter cannot be set up), "read"
    // (decoding failed).
    static Expected<Audio, WriterError> read(const std::filesystem::path& path);
};

}  // namespace quorel
