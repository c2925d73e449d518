/*
 * Decodes an audio file through AudioFileReader, keeps only the first channel of each interleaved
 * frame, and converts it to 16 kHz mono float with a Resampler unless it is already at that rate.
 * Conversion runs in one convert() call for the whole input, followed by repeated drain() calls
 * until the filter's held-back tail is out.
 */
#include "media/speech_audio_file.h"

#include <cmath>
#include <cstdint>

#include "media/audio_file_reader.h"
#include "media/resampler.h"

namespace quorel {

namespace {

// Converts mono samples from `rate` to 16 kHz, the filter's tail included.
Expected<std::vector<float>, WriterError> resample(const std::vector<float>& input, int rate) {
    auto resampler = Resampler::create(1, rate, AV_SAMPLE_FMT_FLT, SpeechAudioFile::sampleRate);
    if (!resampler) return resampler.error();
    const int frames = static_cast<int>(input.size());
    // maxOutput(frames) bounds the converted output; the extra 1024 floats give the first drain
    // room before the loop below has to grow the vector.
    std::vector<float> output(static_cast<std::size_t>(resampler->maxOutput(frames)) + 1024);
    std::size_t written = 0;
    auto* start = reinterpret_cast<std::uint8_t*>(output.data());
    auto converted =
        resampler->convert(&start, static_cast<int>(output.size()), input.data(), frames);
    if (!converted) return converted.error();
    written += static_cast<std::size_t>(*converted);
    while (true) {
        // The vector grows by 1024 frames whenever it is full, so drain() always gets room; the
        // loop ends only when drain() yields nothing more.
        if (written == output.size()) output.resize(output.size() + 1024);
        auto* next = reinterpret_cast<std::uint8_t*>(output.data() + written);
        auto drained = resampler->drain(&next, static_cast<int>(output.size() - written));
        if (!drained) return drained.error();
        if (*drained == 0) break;
        written += static_cast<std::size_t>(*drained);
    }
    output.resize(written);
    return output;
}

}  // namespace

Expected<std::vector<float>, WriterError> SpeechAudioFile::read(const std::filesystem::path& path) {
    auto audio = AudioFileReader::read(path);
    if (!audio) return audio.error();
    const double rate = audio->sampleRate;
    // NaN fails every comparison and is rejected here too; e.g. 44100.5 or 0 fail, 44100 passes.
    // The upper bound keeps the int casts below in range.
    if (!(rate >= 1 && rate <= 1e7) || rate != std::floor(rate)) {
        return WriterError::invalidArgument("sample rate");
    }
    std::vector<float> mono(static_cast<std::size_t>(audio->frames()));
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        // Interleaved input: frame f's first channel sits at f x channels, e.g. stereo frame 3 at
        // index 6.
        mono[frame] = audio->samples[frame * static_cast<std::size_t>(audio->channels)];
    }
    // A file already at 16 kHz skips the resampler entirely.
    if (static_cast<int>(rate) == sampleRate) return mono;
    return resample(mono, static_cast<int>(rate));
}

}  // namespace quorel
