/*
 * Keeps the manifest under one mutex and writes copies of it on a serial queue. Every change sets
 * dirty_. saveInBackground starts at most one saveUntilClean run, guarded by saving_, and that run
 * keeps writing fresh copies until no changes or announcements remain. saveFinal and abandonSaves
 * go through the same queue synchronously, so they wait for any background run already started.
 */
#include "session/live_manifest.h"

#include <thread>
#include <utility>

#include "core/log/app_logger.h"
#include "core/storage/manifest_store.h"
#include "platform/host_clock.h"

namespace quorel {
namespace {

constexpr const char* kLogCategory = "capture";

std::int64_t nanosToMs(std::uint64_t later, std::uint64_t earlier) {
    // Clamps to 0 unless the later time is after the earlier one, and truncates: 2'500'000 ns
    // apart gives 2 ms.
    return later > earlier ? static_cast<std::int64_t>((later - earlier) / 1'000'000) : 0;
}

}  // namespace

LiveManifest::LiveManifest(RecordingManifest manifest, std::filesystem::path folder,
                           std::string recordingId, std::function<void()> onSegmentsSaved)
    : folder_(std::move(folder)),
      recordingId_(std::move(recordingId)),
      onSegmentsSaved_(std::move(onSegmentsSaved)),
      manifest_(std::move(manifest)) {}

RecordingManifest LiveManifest::snapshot() const {
    std::lock_guard lock(lock_);
    return manifest_;
}

void LiveManifest::update(const std::function<void(RecordingManifest&)>& change) {
    std::lock_guard lock(lock_);
    change(manifest_);
    dirty_ = true;
}

void LiveManifest::addEvent(RecordingEvent::Kind kind, Details details,
                            std::optional<std::uint64_t> hostNanos) {
    // The time is fixed before taking the lock, so waiting for the lock does not push the offset
    // later.
    const std::uint64_t time = hostNanos.value_or(HostClock::nowNanos());
    std::lock_guard lock(lock_);
    RecordingEvent event;
    event.offsetMs = nanosToMs(time, manifest_.monotonicStart.hostTimeNanos);
    event.type = kind;
    event.details = std::move(details);
    manifest_.events.push_back(std::move(event));
    dirty_ = true;
}

void LiveManifest::saveInBackground(bool segmentsAdded) {
    {
        std::lock_guard lock(lock_);
        if (segmentsAdded) announceSegments_ = true;
        // The running save rereads the flags on each pass, so it also handles this request and its
        // announcement.
        if (saving_) return;
        if (!dirty_ && !announceSegments_) return;
        saving_ = true;
    }
    saves_.async([this] { saveUntilClean(); });
}

void LiveManifest::saveUntilClean() {
    for (;;) {
        bool announce = false;
        std::optional<RecordingManifest> copy;
        {
            std::lock_guard lock(lock_);
            // The announcement is taken in the same locked step as the copy, so it fires only
            // after a write that holds every change made before it.
            announce = announceSegments_;
            announceSegments_ = false;
            if (!dirty_ && !announce) {
                saving_ = false;
                return;
            }
            if (dirty_) {
                // Only a dirty manifest is written; a pass that carries only an announcement fires
                // the handler without writing again.
                copy = manifest_;
                dirty_ = false;
            }
        }
        if (copy) {
            if (auto failure = ManifestStore::write(*copy, folder_)) {
                AppLogger::shared().warn(kLogCategory, "Recording " + recordingId_ +
                                                           ": manifest save failed: " + *failure);
                // Putting dirty_ and the announcement back lets the next saveInBackground retry;
                // clearing saving_ lets it start a new run.
                std::lock_guard lock(lock_);
                dirty_ = true;
                if (announce) announceSegments_ = true;
                saving_ = false;
                return;
            }
        }
        if (announce && onSegmentsSaved_) onSegmentsSaved_();
    }
}

bool LiveManifest::saveFinal(int attempts, std::chrono::milliseconds backoff) {
    bool saved = true;
    saves_.sync([&] { saved = saveWithRetries(attempts, backoff); });
    return saved;
}

bool LiveManifest::saveWithRetries(int attempts, std::chrono::milliseconds backoff) {
    RecordingManifest copy;
    {
        std::lock_guard lock(lock_);
        if (!dirty_) return true;
        copy = manifest_;
        dirty_ = false;
    }
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const auto failure = ManifestStore::write(copy, folder_);
        if (!failure) return true;
        AppLogger::shared().error(kLogCategory, "Recording " + recordingId_ +
                                                    ": final manifest save failed: " + *failure);
        // The wait grows linearly: with backoff 100 ms and 3 attempts it sleeps 100 ms, then 200
        // ms, and not after the last try.
        if (attempt < attempts) std::this_thread::sleep_for(backoff * attempt);
    }
    std::lock_guard lock(lock_);
    dirty_ = true;
    return false;
}

void LiveManifest::abandonSaves() {
    const auto drop = [this] {
        std::lock_guard lock(lock_);
        dirty_ = false;
        announceSegments_ = false;
    };
    drop();
    // On the serial queue this empty task waits until the background run in progress has ended.
    saves_.sync([] {});
    // A background save that was under way and failed has put its changes back meanwhile.
    drop();
}

}  // namespace quorel
