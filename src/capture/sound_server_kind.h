#pragma once

#include <string>

namespace quorel {

// The sound servers Quorel records on; which one a desktop runs is decided once at start-up.
enum class SoundServerKind { pipewire, pulseaudio };

inline std::string soundServerName(SoundServerKind kind) {
    return kind == SoundServerKind::pipewire ? "PipeWire" : "PulseAudio";
}

}  // namespace quorel
