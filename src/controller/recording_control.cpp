/*
 * Drives one recording at a time from request to end. start() resets the per-session state, and
 * beginSession() creates a RecordingSession, wires its callbacks and starts a 100 ms tick that
 * turns the capture clock into elapsed time and levels. stop() or the session's own auto-stop
 * moves the phase to stopping, and the session's onFinished report runs finished(), which drops
 * the session and hands the outcome to RecordingEnd. Each state change is announced through
 * host_.changed, and deferred callbacks hold self_ weakly.
 */
#include "controller/recording_control.h"

#include <cmath>
#include <utility>

#include "controller/recording_end.h"

// The one start path, the session's reports and the end of the session, stopping and the tick.
// What follows a recording's end, the finalisers and waking are RecordingEnd's.

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kTickInterval{100};

}  // namespace

// Falls back to "stopped" for a value outside the listed cases.
std::string_view RecordingControl::describe(StopReason reason) {
    switch (reason) {
        case StopReason::user:
            return "stopped";
        case StopReason::meetingEnded:
            return "meeting ended";
        case StopReason::systemSleep:
            return "the computer went to sleep";
        case StopReason::appTerminating:
            return "Quorel quit";
        case StopReason::diskLow:
            return "disk almost full";
        case StopReason::microphoneDisconnected:
            return "microphone disconnected";
        case StopReason::captureDeviceLost:
            return "audio device lost";
        case StopReason::outputChanged:
            return "the audio output changed";
        case StopReason::sampleRateChanged:
            return "audio format changed";
        case StopReason::captureError:
            return "capture error";
        case StopReason::noAudio:
            return "the microphone delivered no audio";
    }
    return "stopped";
}

// self_ is made last and points at this object; callbacks and posted work hold only weak copies of
// it.
RecordingControl::RecordingControl(MainLoop& loop, Services services, Host host)
    : loop_(loop),
      services_(std::move(services)),
      host_(std::move(host)),
      notices_(services_.notifier),
      end_(std::make_unique<RecordingEnd>(loop_, host_, notices_, log())),
      self_(std::make_shared<RecordingControl*>(this)) {}

RecordingControl::~RecordingControl() {
    // Dropped before the session, so any report the session makes while it is destroyed finds no
    // control and does nothing.
    self_.reset();
    session_.reset();
}

void RecordingControl::setFolder(std::optional<std::filesystem::path> root,
                                 std::optional<std::string> problem) {
    root_ = std::move(root);
    error_ = std::move(problem);
}

std::optional<std::string> RecordingControl::sessionId() const {
    if (!session_) return std::nullopt;
    return session_->id();
}

RecorderPhase RecordingControl::recorderPhase() const {
    switch (phase_) {
        case Phase::idle:
            return RecorderPhase::idle;
        case Phase::starting:
            return RecorderPhase::starting;
        case Phase::stopping:
            return RecorderPhase::stopping;
        case Phase::recording:
            // Recording without audio yet is reported as starting, so the tracker and the voice
            // policy see recording only once elapsed time is positive.
            return isCapturing() ? RecorderPhase::recording : RecorderPhase::starting;
    }
    return RecorderPhase::idle;
}

// --- starting ---

std::optional<Project> RecordingControl::nextProject() const {
    if (!nextProjectId_) return std::nullopt;
    return host_.project(*nextProjectId_);
}

void RecordingControl::start() {
    start(nextProject(), Source::manual, std::nullopt);
}

void RecordingControl::startMeeting(const DetectedMeeting& meeting) {
    announceStart_ = true;
    start(nextProject(), Source::meeting, meeting);
}

void RecordingControl::start(const std::optional<Project>& project, Source source,
                             const std::optional<DetectedMeeting>& meeting) {
    // Only an idle control starts; a request while starting, recording or stopping is dropped
    // before the host hears of it.
    if (phase_ != Phase::idle) return;
    host_.requested(source);
    error_.reset();
    warnings_.clear();
    systemAudioSilent_ = false;
    clearPendingChoice();
    lastAutoStopReason_.reset();
    userStoppedDuringSession_ = false;
    // Each accepted request gets a new number; the member starts at 1, so the first request is
    // number 2.
    ++requestNumber_;
    startRequest_ = StartRequest{project, source, meeting};
    phase_ = Phase::starting;
    host_.changed(StateProperty::error);
    host_.changed(StateProperty::warnings);
    host_.changed(StateProperty::phase);
    // beginSession runs at once, so when start returns the phase is either recording or back to
    // idle.
    beginSession();
}

void RecordingControl::beginSession() {
    const auto device = host_.microphone();
    // The folder is checked before the microphone, so when both are missing the error names the
    // folder.
    if (!root_) {
        startFailed("Cannot open the recordings folder.", "no_folder");
        return;
    }
    if (!device) {
        startFailed("Choose a microphone first.", "no_microphone");
        return;
    }
    std::optional<std::string> meetingApp;
    if (startRequest_.meeting) meetingApp = startRequest_.meeting->appName;
    auto created =
        RecordingSession::create(*device, *root_, startRequest_.project, startRequest_.source,
                                 meetingApp, loop_, services_.sessionEnvironment);
    if (!created) {
        startFailed("Could not start: " + std::string(created.error().what()), "start_failed");
        return;
    }
    session_ = std::move(created.value());
    host_.began(startRequest_.meeting);
    connectSession(*session_);
    currentProject_ = startRequest_.project;
    elapsed_ = 0;
    levels_ = {};
    systemAudioSilent_ = false;
    phase_ = Phase::recording;
    host_.changed(StateProperty::currentProject);
    host_.changed(StateProperty::phase);
    // The timer holds the control only weakly, and it is dropped in finished().
    timer_ = loop_.every(kTickInterval, [weak = std::weak_ptr<RecordingControl*>(self_)] {
        if (auto self = weak.lock()) (*self)->tick();
    });
    log().info("capture",
               "Session started id=" + session_->id() +
                   " source=" + std::string(RecordingSession::toString(startRequest_.source)) +
                   " meeting=" + (startRequest_.meeting ? startRequest_.meeting->appName : "none"));
    host_.started(session_->id(), startRequest_.source, startRequest_.meeting);
}

void RecordingControl::startFailed(const std::string& message, const std::string& reason) {
    log().warn("capture", "Start failed (" + reason + "): " + message);
    error_ = message;
    phase_ = Phase::idle;
    host_.changed(StateProperty::error);
    host_.changed(StateProperty::phase);
    host_.failed(startRequest_.source);
    // Cleared so that the next start does not inherit this failed start's announcement.
    announceStart_ = false;
    clearPendingChoice();
    host_.voiceOutcome(std::nullopt, reason);
    // Every source but manual also gets a failure notice.
    if (startRequest_.source != Source::manual) notices_.couldNotStart(message);
    host_.startFailed(message, reason);
}

void RecordingControl::connectSession(RecordingSession& session) {
    std::weak_ptr<RecordingControl*> weak = self_;
    session.onWarning = [weak](const std::string& text) {
        auto self = weak.lock();
        if (!self) return;
        (*self)->warnings_.push_back(text);
        (*self)->host_.changed(StateProperty::warnings);
        (*self)->log().warn("capture", text);
    };
    session.onSystemAudioSilenceChanged = [weak](bool silent) {
        auto self = weak.lock();
        if (!self) return;
        (*self)->systemAudioSilent_ = silent;
        (*self)->host_.changed(StateProperty::systemAudioSilent);
        if (silent) {
            (*self)->log().warn(
                "capture", "System audio digitally silent for 10s while meeting outputs audio");
        }
    };
    session.onAutoStop = [weak](StopReason reason) {
        auto self = weak.lock();
        if (!self) return;
        RecordingControl& control = **self;
        control.lastAutoStopReason_ = reason;
        // Only a recording session moves to stopping; if stop() already set stopping, the phase
        // stays and only the warning is added.
        if (control.phase_ == Phase::recording) {
            control.phase_ = Phase::stopping;
            control.host_.changed(StateProperty::phase);
        }
        control.warnings_.push_back("Recording stopped: " + std::string(describe(reason)) + ".");
        control.host_.changed(StateProperty::warnings);
        control.log().warn(
            "capture", "Session auto-stopped: " + std::string(RecordingSession::toString(reason)));
    };
    session.onSegmentsFinished = [weak] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->post([](RecordingControl& control) { control.host_.audioSaved(); });
    };
    session.onFinished = [weak](const RecordingManifest& manifest) {
        auto self = weak.lock();
        if (!self) return;
        RecordingControl& control = **self;
        // A report that arrives after the session was dropped is ignored.
        if (!control.session_) return;
        control.finished(manifest, control.session_->folder(), control.session_->folderRemoved());
    };
}

void RecordingControl::finished(const RecordingManifest& manifest,
                                const std::filesystem::path& folder, bool folderRemoved) {
    // No audioSaved is posted for a removed folder, and lastRecording_ then keeps the previous
    // recording.
    if (!folderRemoved) post([](RecordingControl& control) { control.host_.audioSaved(); });
    timer_.reset();
    // finished runs inside the session's own onFinished callback, so this copy keeps the session
    // alive until that callback returns, even if session_ held the only reference.
    const auto endingSession = session_;  // kept until the end of this step
    session_.reset();
    MeetingRecording::Ended ended;
    ended.seconds = elapsed_;
    elapsed_ = 0;
    levels_ = {};
    systemAudioSilent_ = false;
    currentProject_.reset();
    clearPendingChoice();
    // The exchanges read and reset the session's stop flags in one step, ready for the next
    // session.
    ended.autoStopReason = std::exchange(lastAutoStopReason_, std::nullopt);
    ended.userStopped = std::exchange(userStoppedDuringSession_, false);
    ended.ending = host_.ended(startRequest_.source);
    if (!folderRemoved) lastRecording_ = LastRecording{folder, manifest};
    // Told while the phase still holds sleep off: the recording is on disk, nothing is released.
    host_.finished(folder, manifest, folderRemoved);
    phase_ = Phase::idle;
    for (StateProperty p :
         {StateProperty::elapsed, StateProperty::levels, StateProperty::systemAudioSilent,
          StateProperty::currentProject, StateProperty::activeMeeting, StateProperty::lastRecording,
          StateProperty::phase}) {
        host_.changed(p);
    }
    ended.requestMeeting = startRequest_.meeting;
    ended.requestNumber = requestNumber_;
    ended.captureCompleted = manifest.captureStatus == CaptureStatus::completed;
    end_->ended(manifest, std::move(ended), warnings_, announceStart_);
}

void RecordingControl::tick() {
    if (!session_) return;
    const bool wasCapturing = isCapturing();
    const std::uint64_t first = session_->firstFrameNanos();
    const std::uint64_t now = services_.hostNanos ? services_.hostNanos() : 0;
    // Measured from the session's first frame: with first at 2e9 ns and now at 3.5e9 ns it is 1.5
    // s. It stays 0 while there is no first frame, when there is no clock, or when now is not past
    // first.
    const double elapsed = (first != 0 && now > first) ? static_cast<double>(now - first) / 1e9 : 0;
    // elapsed_ and its notice change only when time first appears or the whole second changes.
    // From 1.4, a reading of 1.9 is dropped and 2.0 is taken, so elapsed_ lags by under a second,
    // while host_.captured gets the exact value.
    if ((elapsed > 0 && elapsed_ == 0) || std::floor(elapsed) != std::floor(elapsed_)) {
        elapsed_ = elapsed;
        host_.changed(StateProperty::elapsed);
    }
    host_.captured(elapsed);
    const auto peaks = session_->takeLevels();
    levels_ = AudioLevels{AudioMeter::level(peaks.microphone), AudioMeter::level(peaks.system)};
    host_.changed(StateProperty::levels);
    // isCapturing needs a positive elapsed_, so this fires on the one tick where elapsed_ first
    // leaves 0.
    if (!wasCapturing && isCapturing()) captureBegan();
}

void RecordingControl::captureBegan() {
    // A flagged start is announced once, when audio first flows, not when the session is created.
    if (announceStart_) {
        announceStart_ = false;
        notices_.started(host_.activeMeeting(), currentProject_,
                         host_.settings().autoStopOnMeetingEnd);
    }
    // The session id and a voice notice go out only when a voice command waits for this start.
    if (!host_.voiceStartWaits()) return;
    host_.voiceOutcome(sessionId(), std::nullopt);
    notices_.voiceStarted(pendingChoice_, currentProject_);
}

// --- stopping, filing ---

void RecordingControl::stop(StopReason reason) {
    // Ignored unless a session is recording; a second stop while stopping does nothing.
    if (phase_ != Phase::recording || !session_) return;
    if (reason == StopReason::meetingEnded) end_->announceStop();
    if (reason == StopReason::user) userStoppedDuringSession_ = true;
    host_.stopping(reason);
    phase_ = Phase::stopping;
    host_.changed(StateProperty::phase);
    session_->stop(reason);
}

void RecordingControl::toggleFromShortcut() {
    // Recording but not yet capturing falls to the last branch, as do starting and stopping.
    if (phase_ == Phase::recording && isCapturing()) {
        end_->announceStop();
        stop(StopReason::user);
    } else if (phase_ == Phase::idle) {
        announceStart_ = true;
        start(nextProject(), Source::shortcut, std::nullopt);
    } else {
        notices_.oneMoment();
    }
}

void RecordingControl::assign(const std::optional<Project>& project, Source source) {
    // Only a running recording can be filed, and the choice offered for it is then closed.
    if (phase_ != Phase::recording || !session_) return;
    session_->assignProject(project, source);
    currentProject_ = project;
    host_.changed(StateProperty::currentProject);
    clearPendingChoice();
}

void RecordingControl::setMeetingOutputActive(bool active) {
    if (session_) session_->setMeetingOutputActive(active);
}

void RecordingControl::offerChoice(const std::vector<Project>& candidates) {
    pendingChoice_ = candidates;
    host_.changed(StateProperty::pendingChoice);
}

void RecordingControl::clearPendingChoice() {
    // Notifies only when a choice was pending, so repeated clears are silent.
    if (!pendingChoice_) return;
    pendingChoice_.reset();
    host_.changed(StateProperty::pendingChoice);
}

void RecordingControl::setNextProjectId(const std::optional<std::string>& projectId) {
    if (projectId == nextProjectId_) return;
    nextProjectId_ = projectId;
    host_.changed(StateProperty::nextProjectId);
}

void RecordingControl::projectsChanged(const ProjectCatalog& catalog) {
    // Only a next project missing from the new catalog is dropped; the running recording's project
    // is left as it is.
    if (nextProjectId_ && !catalog.project(*nextProjectId_)) {
        nextProjectId_.reset();
        host_.changed(StateProperty::nextProjectId);
    }
}

// --- sleep and quit ---

void RecordingControl::finalize(StopReason reason, std::chrono::milliseconds timeout,
                                std::function<void()> complete) {
    // With nothing running, complete is called at once.
    if (phase_ == Phase::idle && !session_) {
        complete();
        return;
    }
    // A start still in progress is failed and completed directly instead of waiting for a session
    // end.
    if (phase_ == Phase::starting) {
        startFailed("Recording interrupted.", std::string(RecordingSession::toString(reason)));
        complete();
        return;
    }
    // The wait for the end is registered before the stop is sent; when the phase is already
    // stopping, only the wait is set up.
    end_->awaitEnd(timeout, std::move(complete));
    if (phase_ == Phase::recording) stop(reason);
}

void RecordingControl::sleep(SleepWatcher::SleepCompletion complete) {
    end_->sleeping();
    finalize(StopReason::systemSleep, RecordingEnd::kSleepTimeout, std::move(complete));
}

void RecordingControl::wake() {
    end_->wake();
}

void RecordingControl::cancelPendingWork() {
    end_->cancelPendingWork();
}

void RecordingControl::shutdown() {
    end_->shutdown();
}

void RecordingControl::showSample(const Sample& sample) {
    // The fields are set directly, with no host_.changed notices and no session, so the sample
    // shows only what is read back.
    phase_ = sample.phase;
    elapsed_ = sample.elapsed;
    levels_ = sample.levels;
    systemAudioSilent_ = sample.systemAudioSilent;
    currentProject_ = sample.project;
    error_ = sample.error;
}

// --- helpers ---

void RecordingControl::post(std::function<void(RecordingControl&)> work) {
    // The work runs on a later loop turn and is skipped if the control has been destroyed by then.
    loop_.post([weak = std::weak_ptr<RecordingControl*>(self_), work = std::move(work)] {
        if (auto self = weak.lock()) work(**self);
    });
}

AppLogger& RecordingControl::log() const {
    // Falls back to the shared application log when the services give none.
    return services_.logger ? *services_.logger : AppLogger::shared();
}

}  // namespace quorel
