#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/meeting_detection/detected_meeting.h"
#include "core/recording/recording_manifest.h"
#include "core/voice/voice_action.h"
#include "core/voice/voice_command.h"
#include "core/voice/voice_listener_state.h"
#include "session/recording_session.h"

namespace quorel {

// Moments of the application's controller worth telling a terminal or a log about. Each
// optional; called on the loop's thread.
struct AppEvents {
    using Source = RecordingSession::Source;

    std::function<void(const std::string& id, Source source,
                       const std::optional<DetectedMeeting>& meeting)>
        recordingStarted;
    std::function<void(const std::string& message, const std::string& reason)> startFailed;
    // folderRemoved: the recording got no audio and was deleted.
    std::function<void(const std::filesystem::path& folder, const RecordingManifest& manifest,
                       bool folderRemoved)>
        recordingFinished;
    std::function<void(const std::string& id, const std::string& title)> uploadCompleted;
    // A second start of the program asked this one to show itself.
    std::function<void()> reopenRequested;
    // At start: setup is neither finished nor skipped and something is missing (the setup
    // window's moment).
    std::function<void()> setupNeeded;
    // The voice listener's state changed; a voice command was heard and decided.
    std::function<void(const VoiceListenerState& state)> voiceStateChanged;
    std::function<void(const VoiceCommand& command, const VoiceAction& action)> voiceCommand;
    // An utterance sounded like a command, but not clearly like one of them: nothing was done.
    std::function<void()> voiceUnsure;
};

}  // namespace quorel
