#include <utility>

#include "controller/app_state.h"

// The application's side of the voice commands: what they are told of the recording and the
// settings, and the recordings they start, stop or file and the project choice they leave open.

namespace quorel {

VoiceCommands::Host AppState::voiceHost() {
    // The voice commands belong to the controller and die with it, so their calls may hold it
    // directly.
    VoiceCommands::Host host;
    host.phase = [this] { return phase_; };
    host.policyPhase = [this] { return recorderPhase(); };
    host.sessionId = [this]() -> std::optional<std::string> {
        if (!session_) return std::nullopt;
        return session_->id();
    };
    host.currentProject = [this] { return currentProject_; };
    host.settings = [this]() -> const AppSettings& { return settings(); };
    host.persist = [this](const std::function<void(AppSettings&)>& change) { persist(change); };
    host.selectedMic = [this] { return selectedMicUID_; };
    host.start = [this](const std::optional<Project>& project) {
        start(project, Source::voice, std::nullopt);
    };
    host.stop = [this] { stop(StopReason::user); };
    host.assign = [this](const std::optional<Project>& project) { assign(project, Source::voice); };
    host.offerChoice = [this](const std::vector<Project>& candidates) { offerChoice(candidates); };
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

void AppState::assign(const std::optional<Project>& project, Source source) {
    if (preview_) return;
    if (phase_ != Phase::recording || !session_) return;
    session_->assignProject(project, source);
    currentProject_ = project;
    changed(Property::currentProject);
    if (pendingChoice_) {
        pendingChoice_.reset();
        changed(Property::pendingChoice);
    }
}

void AppState::offerChoice(const std::vector<Project>& candidates) {
    pendingChoice_ = candidates;
    changed(Property::pendingChoice);
}

void AppState::clearPendingChoice() {
    if (!pendingChoice_) return;
    pendingChoice_.reset();
    changed(Property::pendingChoice);
}

}  // namespace quorel
