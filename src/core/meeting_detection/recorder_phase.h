#pragma once

#include <optional>
#include <string_view>

namespace quorel {

// What the recorder is doing, as the controller reports it to the meeting tracker and the voice
// policy. `starting` lasts until audio actually flows.
enum class RecorderPhase { idle, starting, recording, stopping };

// "idle", "starting", "recording", "stopping".
std::string_view toString(RecorderPhase phase);
std::optional<RecorderPhase> recorderPhaseFromString(std::string_view text);

}  // namespace quorel
