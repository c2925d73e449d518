#pragma once

#include <filesystem>
#include <vector>

#include "core/util/expected.h"
#include "media/writer_error.h"

namespace quorel {

// Reads an audio file as the speech recogniser hears it: 16 kHz, one channel, 32-bit float.
class SpeechAudioFile {
  public:
    static constexpr int sampleRate = 16000;

    // The file's first channel (the other channels are left out, not mixed in), converted to
    // 16 kHz. Fails as AudioFileReader::read does, with "sample rate" (EINVAL) for a file whose
    // rate is not a positive whole number of hertz, or when the conversion fails.
    static Expected<std::vector<float>, WriterError> read(const std::filesystem::path& path);
};

}  // namespace quorel
