#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/recording/recording_event.h"
#include "core/recording/recording_manifest.h"
#include "core/util/serial_queue.h"

namespace quorel {

// The manifest of a running recording and its saves to "<folder>/manifest.json". The owner's
// thread, the writer thread and the capture's reports all change it; every change marks it for
// saving. Saves run in the background on their own serial thread ("Quorel manifest"), one at a
// time, each writing the newest state.
//
// Finished segments are announced (the `onSegmentsSaved` handler, on the save thread) only after
// a save that lists them is on disk, so whoever reacts to the announcement finds them in the saved
// manifest. A failed save keeps the changes and the announcement for the next save.
class LiveManifest {
  public:
    using Details = std::map<std::string, std::string>;

    // `manifest` is the one already on disk in `folder`; `recordingId` names the recording in the
    // log.
    LiveManifest(RecordingManifest manifest, std::filesystem::path folder, std::string recordingId,
                 std::function<void()> onSegmentsSaved);
    // Finishes the saves already started.
    ~LiveManifest() = default;
    LiveManifest(const LiveManifest&) = delete;
    LiveManifest& operator=(const LiveManifest&) = delete;

    // A copy of the manifest.
    RecordingManifest snapshot() const;
    // Runs `change` on the manifest under its lock (keep it short, no I/O) and marks the manifest
    // for saving.
    void update(const std::function<void(RecordingManifest&)>& change);
    // Adds an event at `hostNanos` (CLOCK_MONOTONIC nanoseconds, now when absent); its offset
    // counts from the manifest's monotonic start (0 for an earlier time).
    void addEvent(RecordingEvent::Kind kind, Details details,
                  std::optional<std::uint64_t> hostNanos = std::nullopt);

    // Starts a background save when the manifest changed since the last save or segments wait
    // for their announcement; `segmentsAdded` asks for an announcement once the save is done.
    // Returns at once. While a save is running nothing new starts: that save goes on until
    // nothing is left to save.
    void saveInBackground(bool segmentsAdded);
    // After the saves already started, saves the manifest if it changed: up to `attempts` tries,
    // waiting k x `backoff` after the k-th failed one. Returns false when every try failed (the
    // changes stay marked). Never call it from the save thread.
    bool saveFinal(int attempts, std::chrono::milliseconds backoff);
    // Forgets unsaved changes and pending announcements and waits for the save in progress: the
    // recording is about to be deleted.
    void abandonSaves();

  private:
    void saveUntilClean();
    bool saveWithRetries(int attempts, std::chrono::milliseconds backoff);

    const std::filesystem::path folder_;
    const std::string recordingId_;
    const std::function<void()> onSegmentsSaved_;

    mutable std::mutex lock_;
    RecordingManifest manifest_;     // (lock)
    bool dirty_ = false;             // (lock)
    bool announceSegments_ = false;  // (lock)
    bool saving_ = false;            // (lock)

    // Last, so that it ends (finishing its work) before anything it uses.
    SerialQueue saves_{"Quorel manifest"};
};

}  // namespace quorel
