/*
 * Builds the controller in a fixed order and implements its observers, derived flags and
 * background storage work. Jobs posted to the loop or run on tasks_ hold only a weak copy of
 * self_, so once the destructor resets it their results are dropped; background jobs copy the
 * settings and ids they need first and post their results back to the loop's thread.
 */
#include "controller/app_state.h"

#include <utility>

#include "core/local_storage/local_retention_manager.h"
#include "core/local_storage/recent_recordings_store.h"
#include "core/util/timestamp.h"

namespace quorel {
namespace {

constexpr int kRecentLimit = 6;

}  // namespace

// self_ holds this pointer so that posted work can check, through weak copies, whether the
// controller still exists; loop_ is read from services_ after the move, so services.loop must not
// be null.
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
        // Without the service the status is unavailable and no error is recorded.
        launchAtLoginStatus_ = LaunchAtLogin::Status::unavailable;
    }

    // 2.-4. The settings and the feature controllers.
    makeControllers();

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
    microphones_->refreshDevices(false);
    // Both return at once unless openRecordingsFolder() set root_.
    refreshRecentRecordings();
    refreshStorageStats();

    // 12./13.
    if (const auto seconds = services_.autostartSeconds) {
        scheduleAutostart(*seconds);
    } else {
        normalStart();
    }

    // 14. Sleep and wake.
    watchSleep();
}

AppState::~AppState() {
    cleanupForTermination();
    // A recording still running is stopped and saved by the session's destruction.
    self_.reset();
    recording_.reset();
    microphones_.reset();
    meetings_.reset();
    archive_.reset();
}

// Ids start at 1 and only grow, so a removed id is never reused.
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

// Any one of the three raises attention.
bool AppState::needsAttention() const {
    return recording_->systemAudioSilent() || archive_->uploadNeedsAttention() || needsSetup();
}

// --- maintenance ---

void AppState::refreshRecentRecordings() {
    if (!root_) return;
    recentRecordings_ = RecentRecordingsStore::load(*root_, archive_->uploadServer(), kRecentLimit,
                                                    archive_->uploadSummaries());
    changed(Property::recentRecordings);
}

void AppState::refreshStorageStats() {
    if (!root_) return;
    // Everything the task needs is copied here because it runs off the loop's thread; the loop is
    // captured by reference, relying on it outliving the controller.
    const auto root = *root_;
    const std::string server = archive_->uploadServer().value_or("");
    const std::optional<std::string> active = recording_->sessionId();
    std::weak_ptr<AppState*> weak = self_;
    MainLoop& loop = loop_;
    tasks_.run([root, server, active, weak, &loop](std::stop_token) {
        auto stats = LocalRetentionManager().measureStorage(root, server, active);
        // The figures are applied on the loop only if the controller still exists.
        loop.post([weak, stats = std::move(stats)] {
            auto self = weak.lock();
            if (!self) return;
            (*self)->storageStats_ = stats;
            (*self)->changed(Property::storageStats);
        });
    });
}

void AppState::runRetentionIfEligible() {
    // The periodic pass skips the forever policy; freeUpUploadedAudio() prunes whatever the
    // policy.
    if (settings().retentionPolicy == RetentionPolicy::forever) return;
    pruneInBackground(false);
}

void AppState::freeUpUploadedAudio() {
    pruneInBackground(true);
}

void AppState::pruneInBackground(bool forceAll) {
    const auto uploadServer = archive_->uploadServer();
    // Pruning needs both a recordings folder and an upload server.
    if (!root_ || !uploadServer) return;
    const auto root = *root_;
    const std::string server = *uploadServer;
    const RetentionPolicy policy = settings().retentionPolicy;
    const std::optional<std::string> active = recording_->sessionId();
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
    if (!root_) return;
    archive_->configureUploads(*root_);
}

// --- helpers ---

void AppState::changed(Property property) {
    // Walk by id so that observers removed meanwhile are skipped and added ones wait for the
    // next change.
    const int last = nextObserverId_;
    // Example: with observers 1, 2 and 3, if 1 removes 2, upper_bound(1) lands on 3; an observer
    // added during the walk gets an id of at least last and waits.
    for (auto it = observers_.begin(); it != observers_.end() && it->first < last;) {
        const int id = it->first;
        // Copied so the call survives the observer removing itself.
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
