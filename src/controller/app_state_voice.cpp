#include <utility>

#include "controller/app_state.h"
#include "core/voice/voice_policy.h"

// Voice commands: what the policy decides a command means now, the recordings it starts, stops
// or files, the project choice it leaves open, the confirmations it posts, the voice event log,
// listening switched on and off, and speech model downloads.

namespace quorel {

void AppState::connectListener() {
    if (!listener_) return;
    std::weak_ptr<AppState*> weak = self_;
    listener_->onStateChange = [weak](const VoiceListenerState& state) {
        if (auto self = weak.lock()) (*self)->voiceStateChanged(state);
    };
    listener_->onCommand = [weak](const VoiceCommand& command, std::uint64_t endNanos) {
        if (auto self = weak.lock()) (*self)->handleVoice(command, endNanos);
    };
}

Timestamp AppState::voiceNow() const {
    return services_.wallClock ? services_.wallClock() : nowTimestamp();
}

std::optional<std::string> AppState::trialScenarioIfOn() const {
    if (!settings_.trialMode) return std::nullopt;
    return settings_.trialScenario;
}

std::int64_t AppState::millisecondsSince(std::uint64_t endNanos) const {
    const std::uint64_t now = services_.hostNanos ? services_.hostNanos() : endNanos;
    if (now <= endNanos) return 0;
    return static_cast<std::int64_t>((now - endNanos) / 1'000'000);
}

void AppState::appendVoiceEvent(const VoiceEvent& event) {
    if (!voiceLog_) return;
    if (const auto failure = voiceLog_->append(event)) {
        log().warn("voice", "Could not write the voice event log: " + failure->description());
    }
}

// --- commands ---

void AppState::handleVoice(const VoiceCommand& command, std::uint64_t endNanos) {
    const VoiceAction action = VoicePolicy::decide(command, recorderPhase());
    log().info("voice",
               "Voice command " + std::string(command.name()) + " -> " + action.describe());
    if (events_.voiceCommand) events_.voiceCommand(command, action);

    VoiceEvent event = VoiceEvent::make(VoiceEvent::Kind::command, voiceNow());
    event.command = std::string(command.name());
    if (const auto& match = command.projectMatch()) {
        event.match = std::string(ProjectMatch::toString(match->kind()));
        if (match->project()) event.projectId = match->project()->id;
    }
    event.scenario = trialScenarioIfOn();

    const auto currentSessionId = [this]() -> std::optional<std::string> {
        if (!session_) return std::nullopt;
        return session_->id();
    };

    switch (action.kind) {
        case VoiceAction::Kind::startRecording:
            event.action = "start";
            pendingVoice_ = PendingVoice{std::move(event), action.kind, endNanos};
            start(action.project, Source::voice, std::nullopt);
            break;
        case VoiceAction::Kind::startUnassignedAndChoose:
            event.action = "start";
            pendingVoice_ = PendingVoice{std::move(event), action.kind, endNanos};
            start(std::nullopt, Source::voice, std::nullopt);
            if (phase_ != Phase::idle) {
                pendingChoice_ = action.candidates;
                changed(Property::pendingChoice);
            }
            break;
        case VoiceAction::Kind::assign: {
            assign(action.project, Source::voice);
            event.action = "assign";
            event.projectId = action.project ? std::optional(action.project->id) : std::nullopt;
            event.recordingId = currentSessionId();
            event.latencyMs = millisecondsSince(endNanos);
            appendVoiceEvent(event);
            lastVoiceAction_ = LastVoiceAction{event.id, "assign", event.scenario};
            if (services_.notifier && action.project) {
                services_.notifier->post("Filed under " + action.project->name, std::nullopt,
                                         Notifier::Tone::started);
            }
            break;
        }
        case VoiceAction::Kind::choose:
            pendingChoice_ = action.candidates;
            changed(Property::pendingChoice);
            event.action = "choose";
            event.recordingId = currentSessionId();
            appendVoiceEvent(event);
            lastVoiceAction_ = LastVoiceAction{event.id, "choose", event.scenario};
            if (services_.notifier) {
                services_.notifier->post(
                    "Which project?",
                    "Choose it in the Quorel menu, or say \u201cQuorel, projektas \u2026\u201d.",
                    Notifier::Tone::alert);
            }
            break;
        case VoiceAction::Kind::ignore: {
            const IgnoreReason reason = action.reason.value_or(IgnoreReason::busy);
            event.action = "ignore";
            event.reason = std::string(toString(reason));
            appendVoiceEvent(event);
            lastVoiceAction_ = LastVoiceAction{event.id, "ignore", event.scenario};
            if (!services_.notifier) break;
            switch (reason) {
                case IgnoreReason::alreadyRecording:
                    services_.notifier->post(
                        "Already recording",
                        currentProject_
                            ? std::optional("Filed under " + currentProject_->name + ".")
                            : std::nullopt,
                        Notifier::Tone::alert);
                    break;
                case IgnoreReason::notRecording:
                    services_.notifier->post("Not recording",
                                             "Say \u201cQuorel, prad\u0117k\u201d to start.",
                                             Notifier::Tone::alert);
                    break;
                case IgnoreReason::busy:
                    services_.notifier->post("One moment", "Quorel is still starting or saving.",
                                             Notifier::Tone::alert);
                    break;
            }
            break;
        }
        case VoiceAction::Kind::stopRecording:
            event.action = "stop";
            pendingVoice_ = PendingVoice{std::move(event), action.kind, endNanos};
            stop(StopReason::user);
            break;
    }
}

void AppState::completeVoice(const std::optional<std::string>& reason) {
    if (!pendingVoice_) return;
    PendingVoice pending = std::move(*pendingVoice_);
    pendingVoice_.reset();
    VoiceEvent& event = pending.event;
    if (reason) {
        event.latencyMs.reset();
    } else {
        event.latencyMs = millisecondsSince(pending.endNanos);
    }
    event.reason = reason;
    appendVoiceEvent(event);
    if (!reason && event.action) {
        lastVoiceAction_ = LastVoiceAction{event.id, *event.action, event.scenario};
    }
}

bool AppState::pendingVoiceStarts() const {
    return pendingVoice_ && (pendingVoice_->kind == VoiceAction::Kind::startRecording ||
                             pendingVoice_->kind == VoiceAction::Kind::startUnassignedAndChoose);
}

bool AppState::pendingVoiceStops() const {
    return pendingVoice_ && pendingVoice_->kind == VoiceAction::Kind::stopRecording;
}

void AppState::setPendingVoiceRecording(const std::string& recordingId) {
    if (pendingVoice_) pendingVoice_->event.recordingId = recordingId;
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

void AppState::clearPendingChoice() {
    if (!pendingChoice_) return;
    pendingChoice_.reset();
    changed(Property::pendingChoice);
}

// --- listening ---

void AppState::voiceStateChanged(const VoiceListenerState& state) {
    if (state == voiceState_) return;
    voiceState_ = state;
    changed(Property::voiceState);
    VoiceEvent event = VoiceEvent::make(VoiceEvent::Kind::listenerState, voiceNow());
    event.scenario = trialScenarioIfOn();
    event.listenerState = std::string(state.logName());
    appendVoiceEvent(event);
    if (events_.voiceStateChanged) events_.voiceStateChanged(state);
}

void AppState::applyListening() {
    if (preview_) return;
    if (!listener_) return;
    if (!settings_.listeningEnabled) {
        listener_->stop();
        return;
    }
    // The sound server lets every program of the user's session record: access is never refused.
    listener_->start(selectedMicUID_, settings_.voiceModel);
}

void AppState::setListeningEnabled(bool on) {
    if (settings_.listeningEnabled == on) return;
    persist([on](AppSettings& s) { s.listeningEnabled = on; });
    applyListening();
    updateActivityGuard();
}

void AppState::selectModel(VoiceModel model) {
    if (settings_.voiceModel == model) return;
    persist([model](AppSettings& s) { s.voiceModel = model; });
    applyListening();
}

void AppState::setTrialMode(bool on) {
    if (settings_.trialMode == on) return;
    persist([on](AppSettings& s) { s.trialMode = on; });
}

void AppState::setTrialScenario(const std::string& scenario) {
    if (settings_.trialScenario == scenario) return;
    persist([&scenario](AppSettings& s) { s.trialScenario = scenario; });
}

void AppState::refreshVoiceCatalog() {
    if (listener_) listener_->setCatalog(ProjectCatalog(archive_->projects()));
}

// --- speech models ---

void AppState::downloadModel(VoiceModel model) {
    if (preview_) return;
    if (modelDownload_ || !services_.modelStore) return;
    modelDownload_ = 0.0;
    changed(Property::modelDownload);
    if (modelProblem_) {
        modelProblem_.reset();
        changed(Property::modelProblem);
    }
    ModelStore* store = services_.modelStore;
    std::weak_ptr<AppState*> weak = self_;
    MainLoop& loop = loop_;
    const bool started = tasks_.run([store, model, weak, &loop](std::stop_token cancel) {
        auto failure = store->download(
            model,
            [weak, &loop](const ModelDownloadProgress& progress) {
                const double fraction = progress.fraction();
                loop.post([weak, fraction] {
                    auto self = weak.lock();
                    if (!self || !(*self)->modelDownload_) return;
                    (*self)->modelDownload_ = fraction;
                    (*self)->changed(Property::modelDownload);
                });
            },
            cancel);
        std::optional<std::string> problem;
        if (failure) problem = failure->description();
        loop.post([weak, model, problem = std::move(problem)] {
            auto self = weak.lock();
            if (!self) return;
            AppState& state = **self;
            state.modelDownload_.reset();
            state.changed(Property::modelDownload);
            if (problem) {
                state.modelProblem_ = problem;
                state.changed(Property::modelProblem);
                state.log().warn("voice", "Model download failed: " + *problem);
            } else {
                state.log().info("voice", "Model downloaded: " + std::string(toString(model)));
                state.applyListening();
            }
        });
    });
    if (!started) {
        modelDownload_.reset();
        modelProblem_ = "The model download could not be started.";
        changed(Property::modelDownload);
        changed(Property::modelProblem);
    }
}

}  // namespace quorel
