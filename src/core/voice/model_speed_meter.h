#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/settings/voice_model.h"

namespace quorel {

// Measures how long a downloadable speech model takes to recognise one command on this machine,
// without its file: the recogniser's layer runs a model of the same shape. Slow (seconds, on every
// core): never on the interface thread.
class ModelSpeedMeter {
  public:
    virtual ~ModelSpeedMeter() = default;

    // Milliseconds per command with `model`; absent when it cannot be measured or `cancel` asked
    // to stop.
    virtual std::optional<std::int64_t> millisecondsPerCommand(VoiceModel model,
                                                               std::stop_token cancel) = 0;

    // What the figures depend on besides the model ("haswell, 4 threads"): figures measured
    // under another are measured again.
    virtual std::string machine() = 0;
};

}  // namespace quorel
