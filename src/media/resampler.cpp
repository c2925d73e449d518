/*
 * Wraps a libswresample context that takes interleaved float at one rate, with the same default
 * channel layout on both sides. create() builds and initialises it. convert() and pending() pass
 * frames through without ending the input, drain() ends it, and maxOutput() and inputFor() size
 * buffers from the ratio of the two rates.
 */
#include "media/resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>

namespace quorel {

Expected<Resampler, WriterError> Resampler::create(int channels, int inputRate,
                                                   AVSampleFormat outputFormat, int outputRate) {
    AVChannelLayout layout{};
    // The same layout is given for input and output, so channels are converted but never remixed.
    av_channel_layout_default(&layout, channels);
    SwrContext* raw = nullptr;
    const int allocated = swr_alloc_set_opts2(&raw, &layout, outputFormat, outputRate, &layout,
                                              AV_SAMPLE_FMT_FLT, inputRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (allocated < 0) return WriterError{"swr_alloc_set_opts2", allocated};
    // The context is owned before swr_init, so a failed init still frees it on return.
    Resampler resampler(raw, inputRate, outputRate);
    if (const int status = swr_init(raw); status < 0) return WriterError{"swr_init", status};
    return resampler;
}

Expected<int, WriterError> Resampler::convert(std::uint8_t* const* output, int capacity,
                                              const float* input, int frames) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(input);
    const int converted =
        swr_convert(context_.get(), const_cast<std::uint8_t**>(output), capacity, &in, frames);
    if (converted < 0) return WriterError{"swr_convert", converted};
    return converted;
}

Expected<int, WriterError> Resampler::pending(std::uint8_t* const* output, int capacity) {
    // A non-null input of 0 frames asks for buffered output only; a null input would end the
    // stream.
    static const float none = 0;
    return convert(output, capacity, &none, 0);
}

Expected<int, WriterError> Resampler::drain(std::uint8_t* const* output, int capacity) {
    const int converted =
        swr_convert(context_.get(), const_cast<std::uint8_t**>(output), capacity, nullptr, 0);
    if (converted < 0) return WriterError{"swr_convert", converted};
    return converted;
}

int Resampler::maxOutput(int inputFrames) const {
    // A negative result (an error code) is reported as 0 frames.
    return std::max(swr_get_out_samples(context_.get(), inputFrames), 0);
}

int Resampler::inputFor(int capacity) const {
    if (inputRate_ == outputRate_) return std::max(capacity, 1);
    // 64-bit product, e.g. 1024 output frames from 48000 to 44100 ask for 1114 input frames; at
    // least 1, so a call with no room still passes input.
    const auto frames = static_cast<std::int64_t>(capacity) * inputRate_ / outputRate_;
    return static_cast<int>(std::max<std::int64_t>(frames, 1));
}

}  // namespace quorel
