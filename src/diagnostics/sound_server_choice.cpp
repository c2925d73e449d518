/*
 * Detects which sound server to record on. PipeWire is chosen only when it manages the audio
 * devices. Otherwise PulseAudio is asked, and a PipeWire daemon without audio devices is the last
 * resort. The choice's text is the server's name plus its version when known.
 */
#include "diagnostics/sound_server_choice.h"

#include "pipewire/pipewire_server_info.h"
#include "pulse/pulse_devices.h"

namespace quorel {

std::string SoundServerChoice::text() const {
    // An empty version gives the bare name.
    return version.empty() ? soundServerName(kind) : soundServerName(kind) + " " + version;
}

std::string SoundServerChoice::noServerSentence() {
    return "No sound server: Quorel records through PipeWire or PulseAudio, and neither is running "
           "on this desktop";
}

Expected<SoundServerChoice, std::string> SoundServerChoice::detect() {
    auto pipewire = PipeWireServerInfo::read();
    // PulseAudio is asked only if this check fails.
    if (pipewire && pipewire->managesAudioDevices)
        return SoundServerChoice{SoundServerKind::pipewire, pipewire->version};
    auto pulse = readPulseDevices();
    if (pulse) return SoundServerChoice{SoundServerKind::pulseaudio, pulse->serverVersion};
    // A PipeWire daemon without audio devices is still the best guess when nothing else answers.
    if (pipewire) return SoundServerChoice{SoundServerKind::pipewire, pipewire->version};
    // Reached only when both queries failed, so both errors are present.
    return noServerSentence() + " (PipeWire: " + pipewire.error() +
           "; PulseAudio: " + pulse.error() + ")";
}

}  // namespace quorel
