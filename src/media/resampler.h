#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "core/util/expected.h"
#include "media/ffmpeg_ptr.h"
#include "media/writer_error.h"

namespace quorel {

// libswresample converting interleaved 32-bit float frames at one rate into another sample
// format (planar or interleaved) and rate. With equal rates it only reorders and converts the
// samples and holds nothing back; with different rates its filter holds back a few dozen output
// frames until more input arrives or the input is ended by drain().
class Resampler {
  public:
    // Fails with "swr_alloc_set_opts2" or "swr_init".
    static Expected<Resampler, WriterError> create(int channels, int inputRate,
                                                   AVSampleFormat outputFormat, int outputRate);

    // Converts `frames` input frames and writes at most `capacity` output frames to `output` (one
    // pointer per plane, or one for an interleaved format); converted frames that do not fit stay
    // buffered for the next call. Returns the frames written ("swr_convert" on failure).
    Expected<int, WriterError> convert(std::uint8_t* const* output, int capacity,
                                       const float* input, int frames);
    // Writes buffered output frames without ending the input.
    Expected<int, WriterError> pending(std::uint8_t* const* output, int capacity);
    // Ends the input and writes what the filter still holds; call until it returns 0.
    Expected<int, WriterError> drain(std::uint8_t* const* output, int capacity);

    // The most output frames `inputFrames` more input frames can produce, including what is
    // buffered.
    int maxOutput(int inputFrames) const;

    // How many input frames to pass so that their output fits `capacity` output frames (at
    // least 1), which keeps libswresample from copying input it cannot convert yet.
    int inputFor(int capacity) const;

  private:
    Resampler(SwrContext* context, int inputRate, int outputRate)
        : context_(context), inputRate_(inputRate), outputRate_(outputRate) {}

    FfmpegPtr<SwrContext, swr_free> context_;
    int inputRate_ = 0;
    int outputRate_ = 0;
};

}  // namespace quorel
