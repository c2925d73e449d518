#include <utility>

#include "controller/app_state.h"

// The application's side of the voice commands: what they are told of the recording and the
// settings, and the recordings they start, stop or file and the project choice they leave open,
// all through recording control.

namespace quorel {

VoiceCommands::Host AppState::voiceHost() {
    // The voice commands belong to the controller and die with it, so their calls may hold it
    // directly.
    VoiceCommands::Host host;
    host.phase = [this] { return recording_->phase(); };
    host.policyPhase = [this] { return recording_->recorderPhase(); };
    host.sessionId = [this] { return recording_->sessionId(); };
    host.currentProject = [this] { return recording_->currentProject(); };
    host.settings = [this]() -> const AppSettings& { return settings(); };
    host.persist = [this](const std::function<void(AppSettings&)>& change) { persist(change); };
    host.selectedMic = [this] { return microphones_->selectedMicUID(); };
    host.start = [this](const std::optional<Project>& project) {
        recording_->start(project, Source::voice, std::nullopt);
    };
    host.stop = [this] { recording_->stop(StopReason::user); };
    host.assign = [this](const std::optional<Project>& project) {
        recording_->assign(project, Source::voice);
    };
    host.offerChoice = [this](const std::vector<Project>& candidates) {
        recording_->offerChoice(candidates);
    };
    host.changed = [this](Property property) { changed(property); };
    host.commandHeard = [this](const VoiceCommand& command, const VoiceAction& action) {
        if (events_.voiceCommand) events_.voiceCommand(command, action);
    };
    host.unsureHeard = [this] {
        if (events_.voiceUnsure) events_.voiceUnsure();
    };
    host.stateChanged = [this](const VoiceListenerState& state) {
        if (events_.voiceStateChanged) events_.voiceStateChanged(state);
    };
    host.listeningSwitched = [this] { updateActivityGuard(); };
    return host;
}

}  // namespace quorel
