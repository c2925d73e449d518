#pragma once

#include <ostream>

#include "controller/app_state.h"

namespace quorel {

// The terminal's view of an application without a display: one line when it starts (where the
// recordings go, which server, the detection mode, voice commands) and one per recording started,
// saved or uploaded, start that failed, change of the voice listener's state and voice command.
// Lines are flushed at once so that a supervisor's log shows them.
class HeadlessReporter {
  public:
    explicit HeadlessReporter(std::ostream& out) : out_(out) {}

    // Prints the start line and subscribes to the controller's events (replacing earlier ones).
    // `where` says how the application shows itself: "without a display", "in the tray", …;
    // `soundServer` what it records through ("PulseAudio 16.1", or why nothing), at the end.
    void attach(AppState& state, const std::string& where, const std::string& soundServer = {});

    static std::string startLine(const AppState& state, const std::string& where,
                                 const std::string& soundServer = {});
    static std::string savedLine(const std::string& id, const RecordingManifest& manifest);
    // "Voice commands: listening", "Voice commands: not listening: <why>", …
    static std::string voiceLine(const VoiceListenerState& state);

  private:
    void line(const std::string& text);

    std::ostream& out_;
};

}  // namespace quorel
