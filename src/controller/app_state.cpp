#include "controller/app_state.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "controller/audio_meter.h"
#include "core/local_storage/local_retention_manager.h"
#include "core/local_storage/recent_recordings_store.h"
#include "core/meeting_detection/meeting_catalog.h"
#include "core/util/timestamp.h"

namespace quorel {
namespace {

constexpr std::chrono::milliseconds kTickInterval{100};
constexpr int kRecentLimit = 6;

}  // namespace

std::string_view AppState::describe(StopReason reason) {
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

AppState::AppState(AppServices services)
    : services_(std::move(services)),
      loop_(*services_.loop),
      self_(std::make_shared<AppState*>(this)) {
    // 1. The owned services.
    activityGuard_ = std::make_unique<ActivityGuard>(services_.activityAssertions
                                                         ? *services_.activityAssertions
                                                         : NoActivityAssertions::shared());
    if (services_.launchAtLogin) {
        launchAtLoginStatus_ = services_.launchAtLogin->status();
        launchAtLoginError_ = services_.launchAtLogin->lastError();
    } else {
        launchAtLoginStatus_ = LaunchAtLogin::Status::unavailable;
    }
    activeSessionToken_ = 1;

    // 2. The settings.
    readSettings();

    // 3. The archive link: the project list and the uploads.
    archive_ = std::make_unique<ArchiveLink>(
        loop_, ArchiveLink::Services{services_.makeUploadWorker, services_.apiKey,
                                     services_.syncConfig, std::move(services_.projectTransport),
                                     services_.settings, services_.notifier});
    if (services_.voiceEventLog) voiceLog_.emplace(*services_.voiceEventLog);
    if (services_.modelStore && services_.recognizerLoader && services_.voiceInput) {
        listener_ = std::make_unique<VoiceListener>(
            loop_, *services_.modelStore, *services_.recognizerLoader, *services_.voiceInput,
            services_.voiceDebug, std::cerr);
    }

    // 4. Microphone access needs no permission on this system: the sound server lets every
    // program of the user's session record.
    isMicAuthorized_ = true;
    micPermissionDenied_ = false;

    // 5.
    log().info("app",
               "Quorel launching (mode=" + std::string(toString(settings_.meetingDetectionMode)) +
                   ", voice=" + (settings_.listeningEnabled ? "true" : "false") + ")");

    // 6. The recordings folder and crash recovery.
    openRecordingsFolder();

    // 7.-9.
    connectArchive();
    refreshVoiceCatalog();
    configureUploads();

    // 10.
    connectListener();

    // 11.
    refreshDevices(false);
    refreshRecentRecordings();
    refreshStorageStats();

    // 12./13.
    if (const auto seconds = services_.autostartSeconds) {
        scheduleAutostart(*seconds);
    } else {
        normalStart();
    }

    // 14. Sleep and wake.
    if (services_.sleepWatcher) {
        std::weak_ptr<AppState*> weak = self_;
        services_.sleepWatcher->start(SleepWatcher::Handlers{
            [weak](SleepWatcher::SleepCompletion done) {
                if (auto self = weak.lock()) {
                    (*self)->handleWillSleep(std::move(done));
                } else {
                    done();
                }
            },
            [weak] {
                if (auto self = weak.lock()) (*self)->handleDidWake();
            },
        });
        sleepWatcherStarted_ = true;
    }
}

AppState::~AppState() {
    cleanupForTermination();
    // A recording still running is stopped and saved by the session's destruction.
    self_.reset();
    session_.reset();
    meetingMonitor_.reset();
    archive_.reset();
}

int AppState::addObserver(Observer observer) {
    const int id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void AppState::removeObserver(int id) {
    observers_.erase(id);
}

void AppState::setEvents(Events events) {
    events_ = std::move(events);
}

// --- derived ---

bool AppState::needsSetup() const {
    return !(isMicAuthorized_ && archive_->hasAPIKey() && archive_->uploadServer().has_value());
}

bool AppState::needsAttention() const {
    return systemAudioSilent_ || archive_->uploadNeedsAttention() || needsSetup() ||
           micPermissionDenied_;
}

RecorderPhase AppState::recorderPhase() const {
    switch (phase_) {
        case Phase::idle:
            return RecorderPhase::idle;
        case Phase::starting:
            return RecorderPhase::starting;
        case Phase::stopping:
            return RecorderPhase::stopping;
        case Phase::recording:
            return isCapturing() ? RecorderPhase::recording : RecorderPhase::starting;
    }
    return RecorderPhase::idle;
}

std::set<std::string> AppState::enabledFamilies() const {
    return MeetingCatalog::familiesOfGroups(settings_.enabledMeetingGroupIDs);
}

// --- construction steps ---

void AppState::readSettings() {
    if (services_.settings) settings_ = services_.settings->values();
    selectedMicUID_ = settings_.selectedMicUID;
    preferredMicUID_ = settings_.selectedMicUID;
}

void AppState::openRecordingsFolder() {
    if (!services_.recordingsRoot) {
        error_ = "Cannot open the recordings folder: no recordings folder on this system";
        return;
    }
    auto root = services_.recordingsRoot();
    if (!root) {
        error_ = "Cannot open the recordings folder: " + root.error();
        log().error("app", *error_);
        return;
    }
    root_ = root.value();
    if (services_.recoverUnfinished) {
        recoveredCount_ = services_.recoverUnfinished(*root_);
        if (recoveredCount_ > 0) {
            log().info("app", "Recovered " + std::to_string(recoveredCount_) +
                                  " recording(s) left open by a crash");
        }
    }
}

void AppState::connectArchive() {
    std::weak_ptr<AppState*> weak = self_;
    const auto with = [weak](std::function<void(AppState&)> work) {
        return [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(**self);
        };
    };
    ArchiveLink::Listener listener;
    listener.attentionChanged =
        with([](AppState& state) { state.changed(Property::uploadNeedsAttention); });
    listener.problemChanged =
        with([](AppState& state) { state.changed(Property::uploadNeedsAttention); });
    listener.uploadsChanged = with([](AppState& state) {
        state.refreshRecentRecordings();
        state.updateActivityGuard();
    });
    listener.uploadCompleted = [weak](const std::string& id, const std::string& title) {
        auto self = weak.lock();
        if (!self) return;
        AppState& state = **self;
        if (state.events_.uploadCompleted) state.events_.uploadCompleted(id, title);
        state.refreshRecentRecordings();
        state.runRetentionIfEligible();
        state.refreshStorageStats();
    };
    listener.projectsChanged = [weak](const ProjectCatalog& catalog) {
        auto self = weak.lock();
        if (!self) return;
        AppState& state = **self;
        if (state.nextProjectId_ && !catalog.project(*state.nextProjectId_)) {
            state.nextProjectId_.reset();
            state.changed(Property::nextProjectId);
        }
        if (state.listener_) state.listener_->setCatalog(catalog);
        state.changed(Property::projects);
    };
    listener.addressOrKeyChanged = with([](AppState& state) {
        state.configureUploads();
        state.refreshRecentRecordings();
        state.refreshStorageStats();
    });
    listener.connectionChanged = with([](AppState& state) { state.changed(Property::settings); });
    archive_->setListener(std::move(listener));
}

void AppState::scheduleAutostart(double seconds) {
    const auto ms = [](double s) {
        return std::chrono::milliseconds(static_cast<long long>(std::llround(s * 1000)));
    };
    startupWork_.push_back(after(ms(1), [](AppState& state) { state.start(); }));
    startupWork_.push_back(
        after(ms(1 + seconds), [](AppState& state) { state.stop(StopReason::user); }));
    startupWork_.push_back(after(ms(3 + seconds), [](AppState& state) {
        if (state.services_.quit) state.services_.quit(0);
    }));
}

void AppState::normalStart() {
    std::weak_ptr<AppState*> weak = self_;
    if (services_.notifier) {
        services_.notifier->configureMeetingActions(
            [weak] {
                if (auto self = weak.lock()) (*self)->acceptDetectedMeeting();
            },
            [weak] {
                if (auto self = weak.lock()) (*self)->dismissDetectedMeeting();
            },
            [weak](const std::string& url) {
                auto self = weak.lock();
                if (self && (*self)->services_.openURL) (*self)->services_.openURL(url);
            });
    }
    archive_->startRefreshing();
    applyListening();
    installDeviceListeners();

    if (services_.makeShortcut) {
        shortcut_ = services_.makeShortcut([weak] {
            if (auto self = weak.lock()) (*self)->toggleFromShortcut();
        });
    }
    shortcutAvailable_ = shortcut_ != nullptr;
    if (!shortcutAvailable_) log().info("app", "Global shortcut not available on this desktop");

    if (services_.makeProcessReader) {
        if (auto reader = services_.makeProcessReader()) {
            meetingMonitor_ = std::make_unique<MeetingMonitor>(
                loop_, std::move(reader), settings_.meetingDetectionMode,
                settings_.autoStopOnMeetingEnd, settings_.stopGraceSeconds, enabledFamilies(),
                services_.monitorOptions);
            meetingMonitor_->phaseProvider = [weak] {
                auto self = weak.lock();
                return self ? (*self)->recorderPhase() : RecorderPhase::idle;
            };
            meetingMonitor_->onAction = [weak](const MeetingAction& action) {
                if (auto self = weak.lock()) (*self)->handleMeetingAction(action);
            };
            meetingMonitor_->onLiveUpdate = [weak](
                                                const std::vector<AudioProcessSnapshot>& processes,
                                                const FamilyStates& families) {
                auto self = weak.lock();
                if (!self) return;
                AppState& state = **self;
                state.liveAudioProcesses_ = processes;
                state.liveMeetingFamilies_ = families;
                state.setMeetingOutputActiveFromFamilies();
                state.changed(Property::liveMeetings);
            };
            meetingMonitor_->start();
        }
    }
    updateActivityGuard();
    runRetentionIfEligible();
    startupWork_.push_back(
        after(std::chrono::milliseconds(450), [](AppState& state) { state.startupTask(); }));
}

void AppState::startupTask() {
    if (cleanedUp_) return;
    refreshPermissions();
    archive_->checkAPIKeyPresence();
    startupWork_.push_back(after(std::chrono::milliseconds(150), [](AppState& state) {
        if (state.cleanedUp_) return;
        const bool ready = state.isMicAuthorized_ && state.archive_->hasAPIKey();
        if (!state.settings_.setupCompleted && !state.settings_.setupSkipped && !ready) {
            state.log().info("app", "Setup needed: no API key is stored");
            if (state.events_.setupNeeded) state.events_.setupNeeded();
            return;
        }
        if (!state.settings_.setupCompleted && ready) {
            state.persist([](AppSettings& s) {
                s.setupCompleted = true;
                s.setupSkipped = false;
            });
            state.applyMeetingDetection();
            state.configureUploads();
        }
    }));
}

// --- settings ---

void AppState::persist(const std::function<void(AppSettings&)>& change) {
    // The store may hold newer values than this copy: the project sync writes the server
    // address and the web override to it directly. Starting from them keeps a change here from
    // writing the old ones back.
    if (services_.settings) settings_ = services_.settings->values();
    AppSettings next = settings_;
    change(next);
    if (next == settings_) return;
    settings_ = next;
    if (services_.settings) {
        const auto update = services_.settings->apply(next);
        if (update.error) log().warn("settings", "Could not save the settings");
    }
    changed(Property::settings);
}

void AppState::setSelectedMic(const std::optional<std::string>& uid) {
    if (uid == selectedMicUID_) return;
    selectedMicUID_ = uid;
    preferredMicUID_ = uid;
    persist([&](AppSettings& s) { s.selectedMicUID = uid; });
    changed(Property::selectedMicUID);
    applyListening();
}

void AppState::setMeetingDetectionMode(MeetingDetectionMode mode) {
    if (mode == settings_.meetingDetectionMode) return;
    persist([&](AppSettings& s) { s.meetingDetectionMode = mode; });
    applyMeetingDetection();
    updateActivityGuard();
}

void AppState::setAutoStopOnMeetingEnd(bool on) {
    if (on == settings_.autoStopOnMeetingEnd) return;
    persist([&](AppSettings& s) { s.autoStopOnMeetingEnd = on; });
    applyMeetingDetection();
}

void AppState::setStopGraceSeconds(double seconds) {
    if (seconds == settings_.stopGraceSeconds) return;
    persist([&](AppSettings& s) { s.stopGraceSeconds = seconds; });
    applyMeetingDetection();
}

void AppState::setRetentionPolicy(RetentionPolicy policy) {
    if (policy == settings_.retentionPolicy) return;
    persist([&](AppSettings& s) { s.retentionPolicy = policy; });
    runRetentionIfEligible();
}

void AppState::setMeetingGroup(const std::string& groupID, bool enabled) {
    if (settings_.enabledMeetingGroupIDs.contains(groupID) == enabled) return;
    persist([&](AppSettings& s) {
        if (enabled) {
            s.enabledMeetingGroupIDs.insert(groupID);
        } else {
            s.enabledMeetingGroupIDs.erase(groupID);
        }
    });
    applyMeetingDetection();
}

void AppState::setShowRecordingHUD(bool on) {
    persist([&](AppSettings& s) { s.showRecordingHUD = on; });
}

void AppState::setNextProjectId(const std::optional<std::string>& projectId) {
    if (projectId == nextProjectId_) return;
    nextProjectId_ = projectId;
    changed(Property::nextProjectId);
}

void AppState::markSetupSkipped() {
    persist([](AppSettings& s) { s.setupSkipped = true; });
}

// --- maintenance ---

void AppState::refreshRecentRecordings() {
    if (!root_) return;
    recentRecordings_ = RecentRecordingsStore::load(*root_, archive_->uploadServer(), kRecentLimit,
                                                    archive_->uploadSummaries());
    changed(Property::recentRecordings);
}

void AppState::refreshStorageStats() {
    if (preview_) return;
    if (!root_) return;
    const auto root = *root_;
    const std::string server = archive_->uploadServer().value_or("");
    const std::optional<std::string> active =
        session_ ? std::optional<std::string>(session_->id()) : std::nullopt;
    std::weak_ptr<AppState*> weak = self_;
    MainLoop& loop = loop_;
    tasks_.run([root, server, active, weak, &loop](std::stop_token) {
        auto stats = LocalRetentionManager().measureStorage(root, server, active);
        loop.post([weak, stats = std::move(stats)] {
            auto self = weak.lock();
            if (!self) return;
            (*self)->storageStats_ = stats;
            (*self)->changed(Property::storageStats);
        });
    });
}

void AppState::runRetentionIfEligible() {
    if (preview_) return;
    if (settings_.retentionPolicy == RetentionPolicy::forever) return;
    pruneInBackground(false);
}

void AppState::freeUpUploadedAudio() {
    if (preview_) return;
    pruneInBackground(true);
}

void AppState::pruneInBackground(bool forceAll) {
    const auto uploadServer = archive_->uploadServer();
    if (!root_ || !uploadServer) return;
    const auto root = *root_;
    const std::string server = *uploadServer;
    const RetentionPolicy policy = settings_.retentionPolicy;
    const std::optional<std::string> active =
        session_ ? std::optional<std::string>(session_->id()) : std::nullopt;
    std::weak_ptr<AppState*> weak = self_;
    MainLoop& loop = loop_;
    tasks_.run([root, server, policy, active, forceAll, weak, &loop](std::stop_token) {
        const auto report = LocalRetentionManager().pruneUploadedAudio(
            root, server, policy, nowTimestamp(), active, forceAll);
        // Freeing up by hand always shows the new figures; the periodic pass only when it
        // deleted something.
        if (!forceAll && report.filesDeleted == 0) return;
        loop.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            (*self)->refreshRecentRecordings();
            (*self)->refreshStorageStats();
        });
    });
}

void AppState::configureUploads() {
    if (preview_) return;
    if (!root_) return;
    archive_->configureUploads(*root_);
}

void AppState::applyMeetingDetection() {
    if (preview_) return;
    if (meetingMonitor_) {
        meetingMonitor_->update(settings_.meetingDetectionMode, settings_.autoStopOnMeetingEnd,
                                settings_.stopGraceSeconds, enabledFamilies());
    }
    if (settings_.meetingDetectionMode == MeetingDetectionMode::off) {
        withdrawMeetingOffer();
        if (activeMeeting_) {
            activeMeeting_.reset();
            changed(Property::activeMeeting);
        }
    }
}

void AppState::refreshPermissions() {
    if (preview_) return;
    isMicAuthorized_ = true;
    micPermissionDenied_ = false;
    changed(Property::permissions);
    refreshLaunchAtLoginStatus();
}

// --- the tick ---

void AppState::startTimer() {
    timer_ = loop_.every(kTickInterval, [weak = std::weak_ptr<AppState*>(self_)] {
        if (auto self = weak.lock()) (*self)->tick();
    });
}

void AppState::stopTimer() {
    timer_.reset();
}

void AppState::tick() {
    if (!session_) return;
    const bool wasCapturing = isCapturing();
    const std::uint64_t first = session_->firstFrameNanos();
    const std::uint64_t now = services_.hostNanos ? services_.hostNanos() : 0;
    const double elapsed = (first != 0 && now > first) ? static_cast<double>(now - first) / 1e9 : 0;
    if ((elapsed > 0 && elapsed_ == 0) || std::floor(elapsed) != std::floor(elapsed_)) {
        elapsed_ = elapsed;
        changed(Property::elapsed);
    }
    if (elapsed > 12) autoStartRetryCount_ = 0;
    const auto peaks = session_->takeLevels();
    levels_ = AudioLevels{AudioMeter::level(peaks.microphone), AudioMeter::level(peaks.system)};
    changed(Property::levels);
    if (!wasCapturing && isCapturing()) captureBegan();
}

// --- helpers ---

void AppState::changed(Property property) {
    // Walk by id so that observers removed meanwhile are skipped and added ones wait for the
    // next change.
    const int last = nextObserverId_;
    for (auto it = observers_.begin(); it != observers_.end() && it->first < last;) {
        const int id = it->first;
        const Observer observer = it->second;
        observer(property);
        it = observers_.upper_bound(id);
    }
}

void AppState::post(std::function<void(AppState&)> work) {
    loop_.post([weak = std::weak_ptr<AppState*>(self_), work = std::move(work)] {
        if (auto self = weak.lock()) work(**self);
    });
}

std::unique_ptr<MainLoop::Scheduled> AppState::after(std::chrono::milliseconds delay,
                                                     std::function<void(AppState&)> work) {
    return loop_.after(delay, [weak = std::weak_ptr<AppState*>(self_), work = std::move(work)] {
        if (auto self = weak.lock()) work(**self);
    });
}

AppLogger& AppState::log() const {
    return services_.logger ? *services_.logger : AppLogger::shared();
}

}  // namespace quorel
