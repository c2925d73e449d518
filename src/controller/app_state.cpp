#include "controller/app_state.h"

#include <cmath>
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
    // 4. The voice commands: the listener and the voice event log.
    voice_ = std::make_unique<VoiceCommands>(
        loop_,
        VoiceCommands::Services{services_.modelStore, services_.recognizerLoader,
                                services_.voiceInput, services_.echoCanceller, services_.voiceDebug,
                                services_.voiceEventLog, services_.wallClock, services_.hostNanos,
                                services_.notifier, services_.logger, false, services_.speedMeter,
                                services_.speedFile},
        voiceHost());
    // Meeting-driven recording (its monitor starts with the application).
    meetings_ = std::make_unique<MeetingRecording>(
        loop_,
        MeetingRecording::Services{services_.makeProcessReader, services_.monitorOptions,
                                   services_.notifier, services_.logger, false},
        meetingHost());

    // 5.
    log().info("app",
               "Quorel launching (mode=" + std::string(toString(settings().meetingDetectionMode)) +
                   ", voice=" + (settings().listeningEnabled ? "true" : "false") + ")");

    // 6. The recordings folder and crash recovery.
    openRecordingsFolder();

    // 7.-9.
    connectArchive();
    voice_->setCatalog(ProjectCatalog(archive_->projects()));
    configureUploads();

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
    meetings_.reset();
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
    // Recording needs no permission on this system: the sound server lets every program of the
    // user's session record.
    return !(archive_->hasAPIKey() && archive_->uploadServer().has_value());
}

bool AppState::needsAttention() const {
    return systemAudioSilent_ || archive_->uploadNeedsAttention() || needsSetup();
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
    if (settings().retentionPolicy == RetentionPolicy::forever) return;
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
    const RetentionPolicy policy = settings().retentionPolicy;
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
    meetings_->captured(elapsed);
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
