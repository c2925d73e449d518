#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "capture/mic_selection.h"
#include "controller/app_state.h"
#include "controller/clock_text.h"

// Recording control: the one start path, the session's callbacks, stopping, what happens after
// a recording ends, finalisers for sleep and quit, and the microphone kept in step with the
// devices.

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kRetryDelay{2000};
constexpr std::chrono::milliseconds kDeviceRefreshDelay{500};
constexpr std::chrono::milliseconds kQuitTimeout{5000};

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
    pendingAutoRetryWork_.reset();
    if (source != Source::meeting) {
        if (detectedMeeting_) {
            withdrawMeetingOffer();
            if (meetingMonitor_) meetingMonitor_->tracker().dismissPrompt();
        }
        autoStartRetryCount_ = 0;
    }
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
    // Microphone access is the user session's on this system: always granted (refreshPermissions
    // in beginSession says so).
    beginSession();
}

void AppState::beginSession() {
    micPermissionDenied_ = false;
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
    if (startRequest_.meeting) {
        const auto family = liveMeetingFamilies_.find(startRequest_.meeting->family);
        session_->setMeetingOutputActive(family != liveMeetingFamilies_.end() &&
                                         family->second.hasOutput);
    }
    connectSession(*session_);
    currentProject_ = startRequest_.project;
    activeMeeting_ = startRequest_.meeting;
    elapsed_ = 0;
    levels_ = {};
    systemAudioSilent_ = false;
    phase_ = Phase::recording;
    changed(Property::currentProject);
    changed(Property::activeMeeting);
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
    if (startRequest_.source == Source::meeting) {
        if (meetingMonitor_) meetingMonitor_->tracker().startFailed();
        if (activeMeeting_) {
            activeMeeting_.reset();
            changed(Property::activeMeeting);
        }
    }
    announceStart_ = false;
    clearPendingChoice();
    completeVoice(reason);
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
    if (!pendingVoiceStarts()) return;
    if (session_) setPendingVoiceRecording(session_->id());
    completeVoice(std::nullopt);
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
    if (activeMeeting_) {
        std::string body;
        if (currentProject_) {
            body = currentProject_->name;
        } else if (settings_.autoStopOnMeetingEnd) {
            body = "Stops automatically when the call ends";
        } else {
            body = "Uploading automatically";
        }
        services_.notifier->post("Recording " + activeMeeting_->appName, body,
                                 Notifier::Tone::started);
    } else {
        services_.notifier->post(
            "Recording", currentProject_ ? currentProject_->name : "Uploading automatically",
            Notifier::Tone::started);
    }
}

void AppState::stop(StopReason reason) {
    if (preview_) return;
    if (phase_ != Phase::recording || !session_) return;
    pendingAutoRetryWork_.reset();
    switch (reason) {
        case StopReason::systemSleep:
        case StopReason::appTerminating:
            pendingSwitchMeeting_.reset();
            break;
        case StopReason::meetingEnded:
            announceStop_ = true;
            if (activeMeeting_) stoppedMeetingApp_ = activeMeeting_->appName;
            break;
        case StopReason::user:
            userStoppedDuringSession_ = true;
            pendingSwitchMeeting_.reset();
            autoStartRetryCount_ = 0;
            if (meetingMonitor_) meetingMonitor_->tracker().userStoppedRecording();
            break;
        default:
            break;
    }
    if (reason == StopReason::systemSleep || reason == StopReason::appTerminating ||
        reason == StopReason::meetingEnded || reason == StopReason::user) {
        if (activeMeeting_) {
            activeMeeting_.reset();
            changed(Property::activeMeeting);
        }
    }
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

void AppState::finished(const RecordingManifest& manifest, const std::filesystem::path& folder,
                        bool folderRemoved) {
    // 1.
    if (!folderRemoved) post([](AppState& state) { state.archive_->kickUploads(); });
    // 2.
    stopTimer();
    const auto ending = session_;  // kept until the end of this step
    session_.reset();
    const double finalElapsed = elapsed_;
    elapsed_ = 0;
    levels_ = {};
    systemAudioSilent_ = false;
    currentProject_.reset();
    clearPendingChoice();
    // 3.
    const auto stoppedApp = std::exchange(stoppedMeetingApp_, std::nullopt);
    const auto stopReason = std::exchange(lastAutoStopReason_, std::nullopt);
    const bool userStopped = std::exchange(userStoppedDuringSession_, false);
    const auto switchMeeting = std::exchange(pendingSwitchMeeting_, std::nullopt);
    const auto requestMeeting = startRequest_.meeting;
    const Source requestSource = startRequest_.source;
    const std::uint64_t token = activeSessionToken_;
    const bool meetingRecording = activeMeeting_.has_value() || requestSource == Source::meeting;
    activeMeeting_.reset();
    // 4.
    if (!folderRemoved) lastRecording_ = LastRecording{folder, manifest};
    // Told while the phase still holds sleep off: the recording is on disk, nothing is released.
    if (events_.recordingFinished) events_.recordingFinished(folder, manifest, folderRemoved);
    // 5.
    phase_ = Phase::idle;
    for (Property p : {Property::elapsed, Property::levels, Property::systemAudioSilent,
                       Property::currentProject, Property::activeMeeting, Property::lastRecording,
                       Property::phase}) {
        changed(p);
    }
    updateActivityGuard();
    // 6.
    auto finalizers = std::exchange(pendingFinalizers_, {});
    for (auto& finalizer : finalizers) finalizer();
    // 7.
    if (!cleanedUp_) {
        refreshDevices(true);
        refreshRecentRecordings();
        refreshStorageStats();
    }
    // 8. Switch to the next meeting.
    if (switchMeeting && !userStopped && !cleanedUp_) {
        if (announceStop_) {
            announceStop_ = false;
            if (services_.notifier) {
                services_.notifier->post(
                    stoppedApp ? *stoppedApp + " ended \u2014 recording saved" : "Recording saved",
                    savedNoticeBody(manifest), Notifier::Tone::saved);
            }
        }
        announceStart_ = true;
        autoStartRetryCount_ = 0;
        start(nextProject(), Source::meeting, switchMeeting);
        return;
    }
    // 9. One retry of a meeting recording whose device was still negotiating.
    const bool retryable = stopReason && (*stopReason == StopReason::sampleRateChanged ||
                                          *stopReason == StopReason::noAudio);
    if (retryable && meetingRecording && !userStopped && !cleanedUp_ && finalElapsed < 10 &&
        autoStartRetryCount_ == 0 && requestMeeting) {
        autoStartRetryCount_ = 1;
        log().info("capture", "Scheduling single 2s Bluetooth/device negotiation retry for " +
                                  requestMeeting->appName);
        const DetectedMeeting meeting = *requestMeeting;
        pendingAutoRetryWork_ = after(kRetryDelay, [token, meeting](AppState& state) {
            if (state.cleanedUp_ || state.phase_ != Phase::idle ||
                state.activeSessionToken_ != token) {
                return;
            }
            state.announceStart_ = true;
            if (state.meetingMonitor_) state.meetingMonitor_->tracker().rebindMeeting(meeting);
            state.start(state.nextProject(), Source::meeting, meeting);
        });
        return;
    }
    // 10. A meeting recording that failed while the meeting went on.
    if (meetingRecording) {
        if (announceStart_ || (!stoppedApp && manifest.captureStatus != CaptureStatus::completed)) {
            if (meetingMonitor_) meetingMonitor_->tracker().startFailed();
        }
    }
    // 11. A voice start that never got audio.
    if (pendingVoiceStarts()) {
        setPendingVoiceRecording(manifest.id);
        completeVoice(std::string("ended_before_audio"));
        announceStart_ = true;
    }
    // 12. The recording never got audio.
    if (announceStart_) {
        announceStart_ = false;
        if (services_.notifier) {
            services_.notifier->post(
                "Could not start recording",
                warnings_.empty() ? "The microphone delivered no audio." : warnings_.back(),
                Notifier::Tone::alert);
        }
    }
    // 13. The saved notice.
    if (pendingVoiceStops()) {
        setPendingVoiceRecording(manifest.id);
        completeVoice(std::nullopt);
        postSavedNotice(manifest, stoppedApp);
    } else if (announceStop_) {
        postSavedNotice(manifest, stoppedApp);
    }
    announceStop_ = false;
}

std::string AppState::savedNoticeBody(const RecordingManifest& manifest) {
    const double seconds =
        manifest.durationMs ? static_cast<double>(*manifest.durationMs) / 1000 : 0;
    std::string body = ClockText::clock(seconds);
    if (manifest.projectName) body = *manifest.projectName + " \u00b7 " + body;
    return body;
}

void AppState::postSavedNotice(const RecordingManifest& manifest,
                               const std::optional<std::string>& app) {
    if (!services_.notifier) return;
    const bool completed = manifest.captureStatus == CaptureStatus::completed;
    std::string title;
    if (app) {
        title = *app +
                (completed ? " ended \u2014 recording saved" : " ended \u2014 saved with issues");
    } else {
        title = completed ? "Recording saved" : "Recording saved with issues";
    }
    services_.notifier->post(title, savedNoticeBody(manifest), Notifier::Tone::saved);
}

void AppState::finalizeActiveRecording(StopReason reason, std::chrono::milliseconds timeout,
                                       std::function<void()> complete) {
    if (phase_ == Phase::idle && !session_) {
        complete();
        return;
    }
    if (phase_ == Phase::starting) {
        startFailed("Recording interrupted.", std::string(RecordingSession::toString(reason)));
        complete();
        return;
    }
    // Whichever comes first, the recording finishing or the timeout, completes once.
    struct Once {
        std::function<void()> complete;
        std::unique_ptr<MainLoop::Scheduled> timeout;
    };
    auto once = std::make_shared<Once>();
    once->complete = std::move(complete);
    auto wrapper = [once] {
        if (!once->complete) return;
        auto complete = std::exchange(once->complete, nullptr);
        once->timeout.reset();
        complete();
    };
    pendingFinalizers_.push_back(wrapper);
    once->timeout = loop_.after(timeout, wrapper);
    if (phase_ == Phase::recording) stop(reason);
}

bool AppState::prepareForTermination(std::function<void()> proceed) {
    wakeWork_.reset();
    deviceChangeWork_.reset();
    pendingAutoRetryWork_.reset();
    if (phase_ != Phase::idle || session_) {
        finalizeActiveRecording(StopReason::appTerminating, kQuitTimeout,
                                [weak = std::weak_ptr<AppState*>(self_), proceed] {
                                    if (auto self = weak.lock()) (*self)->cleanupForTermination();
                                    proceed();
                                });
        return false;
    }
    cleanupForTermination();
    return true;
}

void AppState::cleanupForTermination() {
    if (cleanedUp_) return;
    cleanedUp_ = true;
    cancelAudioSelfTest();
    if (preview_) return;
    wakeWork_.reset();
    deviceChangeWork_.reset();
    pendingAutoRetryWork_.reset();
    startupWork_.clear();
    removeDeviceListeners();
    if (services_.sleepWatcher && sleepWatcherStarted_) {
        services_.sleepWatcher->stop();
        sleepWatcherStarted_ = false;
    }
    shortcut_.reset();
    if (listener_) listener_->shutdown();
    if (meetingMonitor_) {
        meetingMonitor_->update(MeetingDetectionMode::off, settings_.autoStopOnMeetingEnd);
    }
    archive_->stopUploads();
    activityGuard_->stopAll();
    log().info("app", "Quorel terminated cleanly");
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
    refreshPermissions();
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
    if (restartListener && settings_.listeningEnabled) {
        if (selectionChanged || voiceState_.kind() == VoiceListenerState::Case::micUnavailable)
            applyListening();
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
