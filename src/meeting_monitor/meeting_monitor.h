#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log/app_logger.h"
#include "core/meeting_detection/meeting_action.h"
#include "core/meeting_detection/meeting_detection_mode.h"
#include "core/meeting_detection/meeting_tracker.h"
#include "core/meeting_detection/recorder_phase.h"
#include "core/util/owner_thread.h"
#include "meeting_monitor/audio_process_reader.h"

namespace quorel {

// Watches which processes use audio and turns that into meeting decisions. While polling, its
// own thread reads the sound server's streams (first after 0.5 s, then every 2 s); each reading
// is handed to the owner's thread, analysed with the meeting catalogue, fed to the tracker with
// the recorder's phase, and every resulting action other than none goes to `onAction`.
//
// Everything except the reading runs on the owner's thread: construction, destruction, every
// operation, the callbacks, and the controller's direct calls into tracker(). Work posted to the
// owner after the monitor is destroyed does nothing.
class MeetingMonitor {
  public:
    using SnapshotResult = AudioProcessReading;
    using LiveUpdate =
        std::function<void(const std::vector<AudioProcessSnapshot>&, const FamilyStates&)>;

    struct Timing {
        std::chrono::milliseconds firstPoll{500};
        std::chrono::milliseconds interval{2000};
    };

    struct Options {
        Timing timing;
        // The tracker's debounce, flicker and switch durations; the stop grace always comes
        // from the constructor and update(). Absent: defaultTrackerConfig().
        std::optional<MeetingTracker::Config> trackerDurations;
        // Seconds of a monotonic clock; HostClock by default.
        std::function<double()> clock;
        // The application log by default.
        AppLogger* logger = nullptr;
    };

    // Start debounce 5 s, early join 8 s, flicker grace 2.5 s, switch after 6 s, and the given
    // stop grace.
    static MeetingTracker::Config defaultTrackerConfig(double stopGraceSeconds);

    // Not yet polling; no callbacks.
    MeetingMonitor(OwnerThread& owner, std::unique_ptr<AudioProcessReader> reader,
                   MeetingDetectionMode mode, bool autoStopEnabled, double stopGraceSeconds,
                   std::set<std::string> enabledFamilies, Options options);
    MeetingMonitor(OwnerThread& owner, std::unique_ptr<AudioProcessReader> reader,
                   MeetingDetectionMode mode, bool autoStopEnabled, double stopGraceSeconds,
                   std::set<std::string> enabledFamilies)
        : MeetingMonitor(owner, std::move(reader), mode, autoStopEnabled, stopGraceSeconds,
                         std::move(enabledFamilies), Options{}) {}
    ~MeetingMonitor();
    MeetingMonitor(const MeetingMonitor&) = delete;
    MeetingMonitor& operator=(const MeetingMonitor&) = delete;

    // Receives every action other than none.
    std::function<void(const MeetingAction&)> onAction;
    // Receives every successful reading and its analysis, for the user interface.
    LiveUpdate onLiveUpdate;
    // Asked at every tick; idle when empty.
    std::function<RecorderPhase()> phaseProvider;

    // Begins polling; no effect while polling or in mode off.
    void start();
    // Applies changed settings; absent values stay. Mode automatic or prompt starts polling if
    // it is not running; mode off stops it and lets the tracker reset itself (passing on the
    // clearPrompt it answers when a prompt was showing).
    void update(MeetingDetectionMode mode, bool autoStopEnabled,
                std::optional<double> stopGraceSeconds = std::nullopt,
                std::optional<std::set<std::string>> enabledFamilies = std::nullopt);
    // Stops polling before the computer sleeps and resets the tracker except for its suppressed
    // family; withdraws a visible prompt through onAction(clearPrompt). Polling resumes with
    // start() or update().
    void resetForSleep();
    // One reading outside the tracker (an unreadable list counts as empty); the completion gets
    // the processes and their analysis on the owner's thread.
    void probeOnce(LiveUpdate completion);

    MeetingTracker& tracker() { return tracker_; }
    const MeetingTracker& tracker() const { return tracker_; }
    const std::set<std::string>& enabledFamilies() const { return enabledFamilies_; }
    bool running() const { return running_; }
    std::int32_t ownPID() const { return ownPID_; }

    // The --probe-meetings mode: one reading, printed with how each process is classified, and
    // the meeting that would start. Returns the exit status (1 when the list cannot be read).
    static int probeCLI(AudioProcessReader& reader, std::ostream& out, std::ostream& err);

  private:
    void handleSnapshot(const std::optional<SnapshotResult>& result);
    void setPolling(bool polling);
    void enqueue(std::function<void()> job);
    void work();
    void pollNow();
    double now() const;
    AppLogger& log() const;

    OwnerThread& owner_;
    std::unique_ptr<AudioProcessReader> reader_;  // used on the worker thread only
    std::int32_t ownPID_;
    Options options_;
    MeetingTracker tracker_;
    std::set<std::string> enabledFamilies_;
    bool running_ = false;
    bool pollInFlight_ = false;
    // Posted work holds this weakly: once the monitor is gone, it does nothing.
    std::shared_ptr<MeetingMonitor*> self_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool polling_ = false;
    std::chrono::steady_clock::time_point nextPoll_;
    std::deque<std::function<void()>> jobs_;
    // A reading was posted to the owner and not yet handled: the next one waits its turn.
    std::atomic<bool> readingQueued_{false};
    std::thread worker_;
};

}  // namespace quorel
