#pragma once

#include <optional>
#include <string>

#include "core/meeting_detection/meeting_detection_mode.h"

namespace quorel {

class AppState;

// What the tray icon shows for a state: the symbol (a system symbol name; the interface maps it
// to an icon) and the accessibility label, each by the first rule that applies.
struct MenuBarStatus {
    // The parts of the state the rules read.
    struct Inputs {
        bool recordingPhase = false;  // starting, recording or stopping
        std::optional<std::string> activeMeetingApp;
        std::optional<std::string> detectedMeetingApp;
        bool needsAttention = false;
        bool systemAudioSilent = false;
        bool uploadNeedsAttention = false;
        bool needsSetup = false;
        MeetingDetectionMode mode = MeetingDetectionMode::automatic;
        bool listeningEnabled = false;
    };

    static Inputs from(const AppState& state);
    // "record.circle.fill", "video.badge.waveform", "exclamationmark.triangle.fill",
    // "waveform.circle" or "waveform.slash".
    static std::string symbol(const Inputs& inputs);
    // "Quorel: recording Zoom", "Quorel: Zoom meeting detected", … "Quorel: ready".
    static std::string label(const Inputs& inputs);
};

}  // namespace quorel
