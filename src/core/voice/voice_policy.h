#pragma once

#include "core/meeting_detection/recorder_phase.h"
#include "core/voice/voice_action.h"
#include "core/voice/voice_command.h"

namespace quorel {

// What a recognised voice command means in the recorder's current phase. A start command is
// refused while a recording is starting or running, a project command applies only to a running
// recording, and nothing is taken while the recorder is stopping. Stateless and pure.
class VoicePolicy {
  public:
    static VoiceAction decide(const VoiceCommand& command, RecorderPhase phase);
};

}  // namespace quorel
