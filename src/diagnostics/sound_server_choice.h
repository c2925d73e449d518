#pragma once

#include <string>

#include "capture/sound_server_kind.h"
#include "core/util/expected.h"

namespace quorel {

// The sound server Quorel records on, chosen once at start-up: PipeWire when its daemon answers and
// manages the audio devices, else PulseAudio when its server answers.
struct SoundServerChoice {
    SoundServerKind kind = SoundServerKind::pipewire;
    std::string version;

    // "PipeWire 0.3.65", "PulseAudio 16.1".
    std::string text() const;

    // The one sentence for a desktop with neither.
    static std::string noServerSentence();

    // Asks the servers; the error is noServerSentence() with what each said.
    static Expected<SoundServerChoice, std::string> detect();
};

}  // namespace quorel
