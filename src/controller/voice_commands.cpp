/*
 * Turns what the listener hears into actions on the host application and records each outcome in
 * the voice event log. The listener's callbacks reach handle, handleUnsure and
 * listenerStateChanged through a weak pointer to self_, so they do nothing once the object is
 * gone. Start and stop commands wait in pending_ until the host reports their outcome through
 * complete; assign, choose and ignore are logged at once. applyListening rereads the settings
 * after each change to start or stop the listener and the speed check, and model downloads run on
 * tasks_ and report back by posting to the loop.
 */
#include "controller/voice_commands.h"

#include <iostream>
#include <utility>

#include "core/voice/voice_policy.h"

namespace quorel {

VoiceCommands::VoiceCommands(MainLoop& loop, Services services, Host host)
    : loop_(loop),
      services_(std::move(services)),
      host_(std::move(host)),
      self_(std::make_shared<VoiceCommands*>(this)) {
    if (services_.eventLog) log_.emplace(*services_.eventLog);
    // The listener needs all three services; if any is null, listener_ stays empty and every later
    // listener call checks for that.
    if (services_.modelStore && services_.recognizerLoader && services_.voiceInput) {
        listener_ = std::make_unique<VoiceListener>(
            loop_, *services_.modelStore, *services_.recognizerLoader, *services_.voiceInput,
            services_.debug, std::cerr, services_.echoCanceller);
    }
    // Must come after listener_ and self_ exist, because the callbacks it installs hold self_
    // weakly.
    connectListener();
    speed_ =
        std::make_unique<ModelSpeedCheck>(loop_, services_.speedMeter, services_.speedFile,
                                          [this] { host_.changed(StateProperty::modelSpeed); });
}

// Downloads are stopped and waited for first. Resetting self_ before the listener makes any
// callback already posted to the loop a no-op.
VoiceCommands::~VoiceCommands() {
    tasks_.stopAndWait();
    speed_.reset();
    self_.reset();
    listener_.reset();
}

void VoiceCommands::connectListener() {
    if (!listener_) return;
    std::weak_ptr<VoiceCommands*> weak = self_;
    listener_->onStateChange = [weak](const VoiceListenerState& state) {
        if (auto self = weak.lock()) (*self)->listenerStateChanged(state);
    };
    listener_->onCommand = [weak](const VoiceCommand& command, std::uint64_t endNanos) {
        if (auto self = weak.lock()) (*self)->handle(command, endNanos);
    };
    listener_->onUnsure = [weak](std::uint64_t endNanos) {
        if (auto self = weak.lock()) (*self)->handleUnsure(endNanos);
    };
}

// Event times come from the injected clock when one is given, else from the system clock.
Timestamp VoiceCommands::now() const {
    return services_.wallClock ? services_.wallClock() : nowTimestamp();
}

std::optional<std::string> VoiceCommands::trialScenarioIfOn() const {
    const AppSettings& settings = host_.settings();
    if (!settings.trialMode) return std::nullopt;
    return settings.trialScenario;
}

// Latency in whole milliseconds from the end of speech to now on the host clock. Without
// hostNanos, now equals endNanos and the result is 0. A reading at or before endNanos also gives 0
// instead of wrapping the unsigned subtraction. Example: endNanos 5'000'000'000 and now
// 5'342'900'000 give 342.
std::int64_t VoiceCommands::millisecondsSince(std::uint64_t endNanos) const {
    const std::uint64_t now = services_.hostNanos ? services_.hostNanos() : endNanos;
    if (now <= endNanos) return 0;
    return static_cast<std::int64_t>((now - endNanos) / 1'000'000);
}

// A failed write is only logged as a warning; the command itself goes on.
void VoiceCommands::append(const VoiceEvent& event) {
    if (!log_) return;
    if (const auto failure = log_->append(event)) {
        log().warn("voice", "Could not write the voice event log: " + failure->description());
    }
}

AppLogger& VoiceCommands::log() const {
    return services_.logger ? *services_.logger : AppLogger::shared();
}

// --- commands ---

void VoiceCommands::handle(const VoiceCommand& command, std::uint64_t endNanos) {
    // The policy is given policyPhase, which the host may report differently from phase().
    const VoiceAction action = VoicePolicy::decide(command, host_.policyPhase());
    log().info("voice",
               "Voice command " + std::string(command.name()) + " -> " + action.describe());
    host_.commandHeard(command, action);

    // Every handled command gets one event carrying its name, the project match if any, and the
    // trial scenario when trial mode is on.
    VoiceEvent event = VoiceEvent::make(VoiceEvent::Kind::command, now());
    event.command = std::string(command.name());
    if (const auto& match = command.projectMatch()) {
        event.match = std::string(ProjectMatch::toString(match->kind()));
        if (match->project()) event.projectId = match->project()->id;
    }
    event.scenario = trialScenarioIfOn();

    // Start and stop depend on what the host manages to do, so their events are kept in pending_
    // and written by complete. pending_ is filled before the host is called, so complete or
    // setPendingRecording find it if the host calls them during start or stop. An earlier pending
    // event that was never completed is replaced and not written.
    switch (action.kind) {
        case VoiceAction::Kind::startRecording:
            event.action = "start";
            pending_ = PendingVoice{std::move(event), action.kind, endNanos};
            host_.start(action.project);
            break;
        case VoiceAction::Kind::startUnassignedAndChoose:
            event.action = "start";
            pending_ = PendingVoice{std::move(event), action.kind, endNanos};
            host_.start(std::nullopt);
            // The choice is offered only when the recorder has left idle after the start.
            if (host_.phase() != RecorderPhase::idle) host_.offerChoice(action.candidates);
            break;
        case VoiceAction::Kind::assign: {
            host_.assign(action.project);
            event.action = "assign";
            // The action's project replaces any id set from the spoken match.
            event.projectId = action.project ? std::optional(action.project->id) : std::nullopt;
            event.recordingId = host_.sessionId();
            // An assign takes effect at once, so its latency is measured here rather than in
            // complete.
            event.latencyMs = millisecondsSince(endNanos);
            append(event);
            lastAction_ = LastVoiceAction{event.id, "assign", event.scenario};
            if (services_.notifier && action.project) {
                services_.notifier->post("Filed under " + action.project->name, std::nullopt,
                                         Notifier::Tone::started);
            }
            break;
        }
        case VoiceAction::Kind::choose:
            host_.offerChoice(action.candidates);
            event.action = "choose";
            // A choose event is written without a latency.
            event.recordingId = host_.sessionId();
            append(event);
            lastAction_ = LastVoiceAction{event.id, "choose", event.scenario};
            if (services_.notifier) {
                services_.notifier->post(
                    "Which project?",
                    "Choose it in the Quorel menu, or say \u201cQuorel, projektas \u2026\u201d.",
                    Notifier::Tone::alert);
            }
            break;
        case VoiceAction::Kind::ignore: {
            // An ignore without a reason is treated as busy.
            const IgnoreReason reason = action.reason.value_or(IgnoreReason::busy);
            event.action = "ignore";
            event.reason = std::string(toString(reason));
            append(event);
            lastAction_ = LastVoiceAction{event.id, "ignore", event.scenario};
            confirmIgnored(reason);
            break;
        }
        case VoiceAction::Kind::stopRecording:
            event.action = "stop";
            pending_ = PendingVoice{std::move(event), action.kind, endNanos};
            host_.stop();
            break;
    }
}

// Logged as an ignored command with reason notSure. It has no command name, but its latency is
// still measured from the end of speech.
void VoiceCommands::handleUnsure(std::uint64_t endNanos) {
    log().info("voice", "Not sure what you said");
    if (host_.unsureHeard) host_.unsureHeard();
    VoiceEvent event = VoiceEvent::make(VoiceEvent::Kind::command, now());
    event.action = "ignore";
    event.reason = std::string(toString(IgnoreReason::notSure));
    event.latencyMs = millisecondsSince(endNanos);
    event.scenario = trialScenarioIfOn();
    append(event);
    lastAction_ = LastVoiceAction{event.id, "ignore", event.scenario};
    confirmIgnored(IgnoreReason::notSure);
}

// Nothing is posted without a notifier. Each reason gets its own title, and the already-recording
// note names the current project when there is one.
void VoiceCommands::confirmIgnored(IgnoreReason reason) {
    if (!services_.notifier) return;
    switch (reason) {
        case IgnoreReason::alreadyRecording: {
            const std::optional<Project> project = host_.currentProject();
            services_.notifier->post(
                "Already recording",
                project ? std::optional("Filed under " + project->name + ".") : std::nullopt,
                Notifier::Tone::alert);
            break;
        }
        case IgnoreReason::notRecording:
            services_.notifier->post("Not recording",
                                     "Say \u201cQuorel, prad\u0117k\u201d to start.",
                                     Notifier::Tone::alert);
            break;
        case IgnoreReason::busy:
            services_.notifier->post("One moment", "Quorel is still starting or saving.",
                                     Notifier::Tone::alert);
            break;
        case IgnoreReason::notSure:
            services_.notifier->post("Not sure what you said", "Please say the command again.",
                                     Notifier::Tone::alert);
            break;
    }
}

// The event is moved out and pending_ cleared before writing, so a second call does nothing. On
// failure the latency is dropped and lastAction_ keeps its old value. On success the latency runs
// from the end of speech to now: a stop whose speech ended 1.2 s before completion logs 1200.
void VoiceCommands::complete(const std::optional<std::string>& reason) {
    if (!pending_) return;
    PendingVoice pending = std::move(*pending_);
    pending_.reset();
    VoiceEvent& event = pending.event;
    if (reason) {
        event.latencyMs.reset();
    } else {
        event.latencyMs = millisecondsSince(pending.endNanos);
    }
    event.reason = reason;
    append(event);
    if (!reason && event.action) {
        lastAction_ = LastVoiceAction{event.id, *event.action, event.scenario};
    }
}

// The unassigned start counts as a start too.
bool VoiceCommands::pendingStarts() const {
    return pending_ && (pending_->kind == VoiceAction::Kind::startRecording ||
                        pending_->kind == VoiceAction::Kind::startUnassignedAndChoose);
}

bool VoiceCommands::pendingStops() const {
    return pending_ && pending_->kind == VoiceAction::Kind::stopRecording;
}

// Ignored when no command is pending.
void VoiceCommands::setPendingRecording(const std::string& recordingId) {
    if (pending_) pending_->event.recordingId = recordingId;
}

// --- listening ---

void VoiceCommands::listenerStateChanged(const VoiceListenerState& state) {
    // An unchanged state is neither announced nor logged.
    if (state == state_) return;
    state_ = state;
    host_.changed(StateProperty::voiceState);
    VoiceEvent event = VoiceEvent::make(VoiceEvent::Kind::listenerState, now());
    event.scenario = trialScenarioIfOn();
    event.listenerState = std::string(state.logName());
    append(event);
    host_.stateChanged(state);
}

// The speed check is told the settings first, even on a system with no listener.
void VoiceCommands::applyListening() {
    speed_->check(host_.settings().listeningEnabled, host_.settings().voiceModel);
    if (!listener_) return;
    const AppSettings& settings = host_.settings();
    if (!settings.listeningEnabled) {
        listener_->stop();
        return;
    }
    // The sound server lets every program of the user's session record: access is never refused.
    listener_->start(host_.selectedMic(), settings.voiceModel);
}

void VoiceCommands::pause() {
    if (listener_) listener_->stop();
}

void VoiceCommands::shutdown() {
    if (listener_) listener_->shutdown();
}

// Each setter returns early on an unchanged value, so nothing is persisted and the listener is not
// restarted needlessly.
void VoiceCommands::setListeningEnabled(bool on) {
    if (host_.settings().listeningEnabled == on) return;
    host_.persist([on](AppSettings& s) { s.listeningEnabled = on; });
    applyListening();
    host_.listeningSwitched();
}

void VoiceCommands::selectModel(VoiceModel model) {
    if (host_.settings().voiceModel == model) return;
    host_.persist([model](AppSettings& s) { s.voiceModel = model; });
    applyListening();
}

// Trial mode is only persisted; trialScenarioIfOn reads it afresh for each later event.
void VoiceCommands::setTrialMode(bool on) {
    if (host_.settings().trialMode == on) return;
    host_.persist([on](AppSettings& s) { s.trialMode = on; });
}

void VoiceCommands::setTrialScenario(const std::string& scenario) {
    if (host_.settings().trialScenario == scenario) return;
    host_.persist([&scenario](AppSettings& s) { s.trialScenario = scenario; });
}

void VoiceCommands::setCatalog(const ProjectCatalog& catalog) {
    if (listener_) listener_->setCatalog(catalog);
}

// --- speech models ---

std::optional<ModelSpeedAdvice> VoiceCommands::speedAdvice() const {
    const AppSettings& settings = host_.settings();
    return ModelSpeedAdvice::from(settings.listeningEnabled, settings.voiceModel,
                                  speed_->figures());
}

std::optional<std::string> VoiceCommands::speedMeasuring() const {
    const AppSettings& settings = host_.settings();
    return ModelSpeedAdvice::measuringText(settings.listeningEnabled, settings.voiceModel,
                                           speed_->measuring(), speed_->figures());
}

// Without a model store, only built-in models count as installed.
bool VoiceCommands::modelInstalled(VoiceModel model) const {
    if (isBuiltIn(model)) return true;
    return services_.modelStore && services_.modelStore->isInstalled(model);
}

void VoiceCommands::showSpeeds(std::map<VoiceModel, std::int64_t> figures) {
    speed_->show(std::move(figures));
}

// Only one download runs at a time: while modelDownload_ holds a value, further requests are
// ignored. Without a model store, nothing happens.
void VoiceCommands::downloadModel(VoiceModel model) {
    if (modelDownload_ || !services_.modelStore) return;
    // Progress starts at 0, and any earlier problem is cleared and announced so the panel drops
    // it.
    modelDownload_ = 0.0;
    host_.changed(StateProperty::modelDownload);
    if (modelProblem_) {
        modelProblem_.reset();
        host_.changed(StateProperty::modelProblem);
    }
    ModelStore* store = services_.modelStore;
    std::weak_ptr<VoiceCommands*> weak = self_;
    MainLoop& loop = loop_;
    // The task runs off the loop's thread. It captures only the store, the model, the loop and a
    // weak self, and it posts each progress step and the result back to the loop.
    const bool started = tasks_.run([store, model, weak, &loop](std::stop_token cancel) {
        auto failure = store->download(
            model,
            [weak, &loop](const ModelDownloadProgress& progress) {
                const double fraction = progress.fraction();
                loop.post([weak, fraction] {
                    auto self = weak.lock();
                    // Progress that arrives after modelDownload_ has been cleared is dropped, so a
                    // finished download shows no more progress.
                    if (!self || !(*self)->modelDownload_) return;
                    (*self)->modelDownload_ = fraction;
                    (*self)->host_.changed(StateProperty::modelDownload);
                });
            },
            cancel);
        std::optional<std::string> problem;
        if (failure) problem = failure->description();
        loop.post([weak, model, problem = std::move(problem)] {
            if (auto self = weak.lock()) (*self)->downloadFinished(model, problem);
        });
    });
    // If tasks_ refuses the task, the progress set above is undone and a problem is shown instead.
    if (!started) {
        modelDownload_.reset();
        modelProblem_ = "The model download could not be started.";
        host_.changed(StateProperty::modelDownload);
        host_.changed(StateProperty::modelProblem);
    }
}

// On success listening is applied again, so a listener that is on restarts and can load the model
// now on disk.
void VoiceCommands::downloadFinished(VoiceModel model, const std::optional<std::string>& problem) {
    modelDownload_.reset();
    host_.changed(StateProperty::modelDownload);
    if (problem) {
        modelProblem_ = problem;
        host_.changed(StateProperty::modelProblem);
        log().warn("voice", "Model download failed: " + *problem);
    } else {
        log().info("voice", "Model downloaded: " + std::string(toString(model)));
        applyListening();
    }
}

}  // namespace quorel
