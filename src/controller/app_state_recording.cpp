#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "capture/mic_selection.h"
#include "controller/app_state.h"

// Recording control: the one start path, the session's callbacks, stopping, and the microphone
// kept in step with the devices. What follows a recording's end is in app_state_finish.cpp.

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kDeviceRefreshDelay{500};

}  // namespace

std::optional<Project> AppState::nextProject() const {
    if (!nextProjectId_) return std::nullopt;
    return ProjectCatalog(archive_->projects()).project(*nextProjectId_);
}

void AppState::start() {
    start(nextProject(), Source::manual, std::nullopt);
}

void AppState::start(const std::optional<Project>& project, Source source,
                     const std::optional<DetectedMeeting>& meeting) {
    if (preview_) return;
    if (phase_ != Phase::idle) return;
    // The audio check's capture would hold the microphone the recording needs.
    cancelAudioSelfTest();
    meetings_->recordingRequested(source);
    error_.reset();
    warnings_.clear();
    systemAudioSilent_ = false;
    clearPendingChoice();
    lastAutoStopReason_.reset();
    userStoppedDuringSession_ = false;
    ++activeSessionToken_;
    startRequest_ = StartRequest{project, source, meeting};
    phase_ = Phase::starting;
    changed(Property::error);
    changed(Property::warnings);
    changed(Property::phase);
    updateActivityGuard();
    beginSession();
}

void AppState::beginSession() {
    refreshDevices(true);
    if (!root_) {
        startFailed("Cannot open the recordings folder.", "no_folder");
        return;
    }
    const auto device = std::find_if(devices_.begin(), devices_.end(), [&](const InputDevice& d) {
        return selectedMicUID_ && d.uid == *selectedMicUID_;
    });
    if (device == devices_.end()) {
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
    meetings_->recordingBegan(startRequest_.meeting);
    connectSession(*session_);
    currentProject_ = startRequest_.project;
    elapsed_ = 0;
    levels_ = {};
    systemAudioSilent_ = false;
    phase_ = Phase::recording;
    changed(Property::currentProject);
    changed(Property::phase);
    updateActivityGuard();
    startTimer();
    log().info("capture",
               "Session started id=" + session_->id() +
                   " source=" + std::string(RecordingSession::toString(startRequest_.source)) +
                   " meeting=" + (startRequest_.meeting ? startRequest_.meeting->appName : "none"));
    if (events_.recordingStarted) {
        events_.recordingStarted(session_->id(), startRequest_.source, startRequest_.meeting);
    }
}

void AppState::startFailed(const std::string& message, const std::string& reason) {
    log().warn("capture", "Start failed (" + reason + "): " + message);
    error_ = message;
    phase_ = Phase::idle;
    changed(Property::error);
    changed(Property::phase);
    updateActivityGuard();
    meetings_->startFailed(startRequest_.source);
    announceStart_ = false;
    clearPendingChoice();
    voice_->complete(reason);
    if (startRequest_.source != Source::manual && services_.notifier) {
        services_.notifier->post("Could not start recording", message, Notifier::Tone::alert);
    }
    if (events_.startFailed) events_.startFailed(message, reason);
}

void AppState::connectSession(RecordingSession& session) {
    std::weak_ptr<AppState*> weak = self_;
    session.onWarning = [weak](const std::string& text) {
        auto self = weak.lock();
        if (!self) return;
        (*self)->warnings_.push_back(text);
        (*self)->changed(Property::warnings);
        (*self)->log().warn("capture", text);
    };
    session.onSystemAudioSilenceChanged = [weak](bool silent) {
        auto self = weak.lock();
        if (!self) return;
        (*self)->systemAudioSilent_ = silent;
        (*self)->changed(Property::systemAudioSilent);
        if (silent) {
            (*self)->log().warn(
                "capture", "System audio digitally silent for 10s while meeting outputs audio");
        }
    };
    session.onAutoStop = [weak](StopReason reason) {
        auto self = weak.lock();
        if (!self) return;
        AppState& state = **self;
        state.lastAutoStopReason_ = reason;
        if (state.phase_ == Phase::recording) {
            state.phase_ = Phase::stopping;
            state.changed(Property::phase);
            state.updateActivityGuard();
        }
        state.warnings_.push_back("Recording stopped: " + std::string(describe(reason)) + ".");
        state.changed(Property::warnings);
        state.log().warn(
            "capture", "Session auto-stopped: " + std::string(RecordingSession::toString(reason)));
    };
    session.onSegmentsFinished = [weak] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->post([](AppState& state) { state.archive_->kickUploads(); });
    };
    session.onFinished = [weak](const RecordingManifest& manifest) {
        auto self = weak.lock();
        if (!self) return;
        AppState& state = **self;
        if (!state.session_) return;
        state.finished(manifest, state.session_->folder(), state.session_->folderRemoved());
    };
}

void AppState::captureBegan() {
    announceCaptureStart();
    if (!voice_->pendingStarts()) return;
    if (session_) voice_->setPendingRecording(session_->id());
    voice_->complete(std::nullopt);
    if (!services_.notifier) return;
    if (pendingChoice_) {
        services_.notifier->post("Recording \u00b7 no project",
                                 pendingChoice_->empty()
                                     ? "Choose the project in the Quorel menu."
                                     : "Which project? Choose it in the Quorel menu.",
                                 Notifier::Tone::alert);
    } else {
        services_.notifier->post("Recording",
                                 currentProject_ ? currentProject_->name : "No project",
                                 Notifier::Tone::started);
    }
}

void AppState::announceCaptureStart() {
    if (!announceStart_) return;
    announceStart_ = false;
    if (!services_.notifier) return;
    if (const auto& meeting = meetings_->activeMeeting()) {
        std::string body;
        if (currentProject_) {
            body = currentProject_->name;
        } else if (settings().autoStopOnMeetingEnd) {
            body = "Stops automatically when the call ends";
        } else {
            body = "Uploading automatically";
        }
        services_.notifier->post("Recording " + meeting->appName, body, Notifier::Tone::started);
    } else {
        services_.notifier->post(
            "Recording", currentProject_ ? currentProject_->name : "Uploading automatically",
            Notifier::Tone::started);
    }
}

void AppState::stop(StopReason reason) {
    if (preview_) return;
    if (phase_ != Phase::recording || !session_) return;
    if (reason == StopReason::meetingEnded) announceStop_ = true;
    if (reason == StopReason::user) userStoppedDuringSession_ = true;
    meetings_->stopping(reason);
    phase_ = Phase::stopping;
    changed(Property::phase);
    updateActivityGuard();
    session_->stop(reason);
}

void AppState::toggleFromShortcut() {
    if (preview_) return;
    if (phase_ == Phase::recording && isCapturing()) {
        announceStop_ = true;
        stop(StopReason::user);
    } else if (phase_ == Phase::idle) {
        announceStart_ = true;
        start(nextProject(), Source::shortcut, std::nullopt);
    } else if (services_.notifier) {
        services_.notifier->post("One moment", "Quorel is still starting or saving.",
                                 Notifier::Tone::alert);
    }
}

// --- devices ---

void AppState::refreshDevices(bool restartListener) {
    if (preview_) return;
    if (services_.devices) {
        auto list = services_.devices->inputDevices();
        if (list) {
            devices_ = std::move(list.value());
        } else {
            log().warn("app", "Could not read the microphones: " + list.error());
        }
    }
    changed(Property::devices);
    if (!preview_) refreshLaunchAtLoginStatus();
    if (phase_ != Phase::idle) return;
    std::optional<std::string> defaultUid;
    if (services_.devices) {
        auto read = services_.devices->defaultInputUid();
        if (read && read.value()) {
            const auto& uid = *read.value();
            if (std::any_of(devices_.begin(), devices_.end(),
                            [&](const InputDevice& d) { return d.uid == uid; })) {
                defaultUid = uid;
            }
        }
    }
    std::vector<std::string> uids;
    for (const auto& device : devices_) uids.push_back(device.uid);
    const auto resolved =
        MicSelection::resolve(preferredMicUID_, selectedMicUID_, defaultUid, uids);
    const bool selectionChanged = resolved != selectedMicUID_;
    if (selectionChanged) {
        // An automatic change: the stored preference stays.
        selectedMicUID_ = resolved;
        changed(Property::selectedMicUID);
    }
    if (restartListener && settings().listeningEnabled) {
        if (selectionChanged || voice_->state().kind() == VoiceListenerState::Case::micUnavailable)
            voice_->applyListening();
    }
}

void AppState::installDeviceListeners() {
    removeDeviceListeners();
    if (!services_.devices) return;
    std::weak_ptr<AppState*> weak = self_;
    MainLoop& loop = loop_;
    services_.devices->setChangeHandler([weak, &loop] {
        loop.post([weak] {
            if (auto self = weak.lock()) (*self)->scheduleDeviceRefresh();
        });
    });
    deviceListenersInstalled_ = true;
}

void AppState::removeDeviceListeners() {
    if (!deviceListenersInstalled_ || !services_.devices) return;
    services_.devices->setChangeHandler({});
    deviceListenersInstalled_ = false;
}

void AppState::scheduleDeviceRefresh() {
    deviceChangeWork_ =
        after(kDeviceRefreshDelay, [](AppState& state) { state.refreshDevices(true); });
}

}  // namespace quorel
