#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/voice/model_speed_meter.h"
#include "whisper/tensor_free_model.h"

namespace quorel {

// The core's ModelSpeedMeter over whisper.cpp: runs a model without tensors of the published
// model's shape and weight type (TensorFreeModel) on 1.5 s of audio with the recogniser's own
// parameters, on the CPU code the recogniser uses. After the warm-up, the quicker of two
// recognitions is the figure.
class WhisperSpeedMeter final : public ModelSpeedMeter {
  public:
    std::optional<std::int64_t> millisecondsPerCommand(VoiceModel model,
                                                       std::stop_token cancel) override;
    // The CPU code in use and the recognition's threads: "haswell, 4 threads".
    std::string machine() override;

    // The stand-in for a downloadable model: its shape with its published weight type
    // (quantised); absent for the built-in model.
    static std::optional<TensorFreeModel> standIn(VoiceModel model);

    // The measurement of `shape`.
    static std::optional<std::int64_t> measure(const TensorFreeModel& shape,
                                               std::stop_token cancel);
};

}  // namespace quorel
