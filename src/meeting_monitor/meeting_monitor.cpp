/*
 * A worker thread polls the audio process reader on a timer and runs queued jobs. Each result is
 * posted to the owner's thread, where it is analysed with the meeting catalogue and fed to the
 * tracker. mutex_ and wake_ guard only stopping_, polling_, nextPoll_ and jobs_. tracker_,
 * running_, enabledFamilies_ and the callbacks are used on the owner's thread, and readingQueued_
 * is an atomic shared by both threads. Posted closures hold self_ weakly, so work that arrives
 * after destruction is dropped. probeCLI stands apart: it reads once and prints the result.
 */
#include "meeting_monitor/meeting_monitor.h"

#include <pthread.h>

#include "core/meeting_detection/meeting_catalog.h"
#include "platform/host_clock.h"

namespace quorel {

namespace {

constexpr std::string_view kCategory = "meetings";

// Any process without running input prints as "out".
std::string directions(const AudioProcessSnapshot& process) {
    if (process.isRunningInput && process.isRunningOutput) return "in+out";
    return process.isRunningInput ? "in" : "out";
}

}  // namespace

MeetingTracker::Config MeetingMonitor::defaultTrackerConfig(double stopGraceSeconds) {
    MeetingTracker::Config config;
    config.startDebounceSeconds = 5.0;
    config.earlyJoinDebounceSeconds = 8.0;
    config.candidateFlickerGraceSeconds = 2.5;
    config.stopGraceSeconds = stopGraceSeconds;
    config.switchAbsentSeconds = 6.0;
    return config;
}

MeetingMonitor::MeetingMonitor(OwnerThread& owner, std::unique_ptr<AudioProcessReader> reader,
                               MeetingDetectionMode mode, bool autoStopEnabled,
                               double stopGraceSeconds, std::set<std::string> enabledFamilies,
                               Options options)
    : owner_(owner),
      reader_(std::move(reader)),
      ownPID_(reader_->ownPID()),
      options_(std::move(options)),
      tracker_(mode, autoStopEnabled,
               [&] {
                   // options_ is declared before tracker_, so it is already set when this lambda
                   // reads it; the constructor's stop grace always overrides the one in
                   // trackerDurations.
                   auto config =
                       options_.trackerDurations.value_or(defaultTrackerConfig(stopGraceSeconds));
                   config.stopGraceSeconds = stopGraceSeconds;
                   return config;
               }()),
      enabledFamilies_(std::move(enabledFamilies)),
      self_(std::make_shared<MeetingMonitor*>(this)) {
    // The worker starts last, once every member it reads is set, and it sleeps until setPolling or
    // enqueue wakes it.
    worker_ = std::thread([this] { work(); });
}

// The flag is set under the mutex so the worker's wait cannot miss it. After the join, self_ is
// dropped, so closures already posted to the owner find it expired.
MeetingMonitor::~MeetingMonitor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A job or reading already in progress finishes; jobs still queued are never run.
    worker_.join();
    self_.reset();
}

// Seconds as a double, e.g. 2.5e9 ns becomes 2.5.
double MeetingMonitor::now() const {
    if (options_.clock) return options_.clock();
    return static_cast<double>(HostClock::nowNanos()) / 1e9;
}

AppLogger& MeetingMonitor::log() const {
    return options_.logger != nullptr ? *options_.logger : AppLogger::shared();
}

void MeetingMonitor::start() {
    // Mode off never starts polling, and a second start while running does nothing.
    if (running_ || tracker_.mode() == MeetingDetectionMode::off) return;
    running_ = true;
    setPolling(true);
    log().info(kCategory, "MeetingMonitor started (mode=" + std::string(toString(tracker_.mode())) +
                              ", families=" + std::to_string(enabledFamilies_.size()) + ")");
}

void MeetingMonitor::update(MeetingDetectionMode mode, bool autoStopEnabled,
                            std::optional<double> stopGraceSeconds,
                            std::optional<std::set<std::string>> enabledFamilies) {
    tracker_.setMode(mode);
    tracker_.setAutoStopEnabled(autoStopEnabled);
    if (stopGraceSeconds) {
        auto config = tracker_.config();
        config.stopGraceSeconds = *stopGraceSeconds;
        tracker_.setConfig(config);
    }
    if (enabledFamilies) enabledFamilies_ = std::move(*enabledFamilies);

    if (mode != MeetingDetectionMode::off) {
        start();
        return;
    }
    // Mode off stops polling and gives the tracker one tick without an observation; any action it
    // answers, such as clearPrompt, is passed on.
    running_ = false;
    setPolling(false);
    const RecorderPhase phase = phaseProvider ? phaseProvider() : RecorderPhase::idle;
    const MeetingAction action = tracker_.tick(std::optional<DetectedMeeting>(), now(), phase);
    if (action.kind != MeetingAction::Kind::none && onAction) onAction(action);
}

void MeetingMonitor::resetForSleep() {
    running_ = false;
    setPolling(false);
    // Read before the reset, so clearPrompt is sent only when a prompt was actually showing.
    const bool promptWasVisible = tracker_.promptVisible();
    tracker_.resetForSleep();
    if (promptWasVisible && onAction) onAction(MeetingAction::clearPrompt());
}

void MeetingMonitor::probeOnce(LiveUpdate completion) {
    // Copied here on the owner's thread, because the job runs on the worker while enabledFamilies_
    // may change.
    const std::int32_t ownPID = ownPID_;
    const std::set<std::string> families = enabledFamilies_;
    std::weak_ptr<MeetingMonitor*> weak = self_;
    enqueue([this, ownPID, families, weak, completion = std::move(completion)] {
        auto reading = reader_->snapshotProcesses();
        auto processes =
            reading ? std::move(reading->processes) : std::vector<AudioProcessSnapshot>();
        auto states = MeetingCatalog::analyze(processes, ownPID, std::nullopt, families);
        // The completion runs on the owner's thread and is skipped if the monitor is gone by then.
        owner_.post(
            [weak, completion, processes = std::move(processes), states = std::move(states)] {
                if (weak.expired() || !completion) return;
                completion(processes, states);
            });
    });
}

void MeetingMonitor::handleSnapshot(const std::optional<SnapshotResult>& result) {
    // Readings are dropped once polling has stopped, and also while an earlier call is still
    // inside this function.
    if (!running_ || pollInFlight_) return;
    pollInFlight_ = true;
    // An absent reading still ticks the tracker, as unavailable rather than as an empty snapshot.
    MeetingObservation observation = MeetingObservation::unavailable();
    if (result) {
        FamilyStates families =
            MeetingCatalog::analyze(result->processes, ownPID_, std::nullopt, enabledFamilies_);
        if (onLiveUpdate) onLiveUpdate(result->processes, families);
        observation =
            MeetingObservation::snapshot(std::move(families), result->hadUnresolvedReadErrors);
    }
    const RecorderPhase phase = phaseProvider ? phaseProvider() : RecorderPhase::idle;
    const MeetingAction action = tracker_.tick(observation, now(), phase);
    if (action.kind != MeetingAction::Kind::none) {
        log().info(kCategory, "MeetingAction: " + action.describe());
        if (onAction) onAction(action);
    }
    pollInFlight_ = false;
}

void MeetingMonitor::setPolling(bool polling) {
    {
        std::lock_guard lock(mutex_);
        // Repeating the current value neither moves nextPoll_ nor wakes the worker.
        if (polling == polling_) return;
        polling_ = polling;
        // Turning polling on schedules the first read firstPoll (0.5 s by default) from now, not
        // at once.
        if (polling) nextPoll_ = std::chrono::steady_clock::now() + options_.timing.firstPoll;
    }
    wake_.notify_all();
}

void MeetingMonitor::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void MeetingMonitor::work() {
    ::pthread_setname_np(::pthread_self(), "quorel-meetings");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Queued jobs come before polling, and each runs without the lock, so enqueue and
        // setPolling never block on it.
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        if (!polling_) {
            // Not polling: sleep until a job arrives, polling changes or the monitor stops.
            wake_.wait(lock);
            continue;
        }
        const auto current = std::chrono::steady_clock::now();
        if (current < nextPoll_) {
            // After an early or spurious wake, the loop checks everything again from the top.
            wake_.wait_until(lock, nextPoll_);
            continue;
        }
        // The next poll is timed from now, not from the last deadline, so one late read shifts
        // every later one.
        nextPoll_ = current + options_.timing.interval;
        // If the previous reading still waits on the owner's thread, this turn is skipped; with
        // the 2 s interval, a busy owner stretches polls to 4 s.
        if (readingQueued_.exchange(true)) continue;
        lock.unlock();
        pollNow();
        lock.lock();
    }
}

void MeetingMonitor::pollNow() {
    // The reading is taken on the worker; only its handling moves to the owner.
    auto reading = reader_->snapshotProcesses();
    std::weak_ptr<MeetingMonitor*> weak = self_;
    owner_.post([weak, reading = std::move(reading)] {
        // readingQueued_ is cleared before handleSnapshot, so the worker may post the next reading
        // while this one is handled.
        const auto self = weak.lock();
        if (!self) return;
        (*self)->readingQueued_ = false;
        (*self)->handleSnapshot(reading);
    });
}

// Prints one line per process: pid, directions, app id, and the catalogue rule it matches or
// "(ignored)". It then names the meeting that would start, preferring a start candidate over an
// early-join one.
int MeetingMonitor::probeCLI(AudioProcessReader& reader, std::ostream& out, std::ostream& err) {
    const auto reading = reader.snapshotProcesses();
    // Only an absent reading fails; an empty one prints that nothing is active and returns 0.
    if (!reading) {
        err << "Error: could not read the sound server's process list.\n";
        err.flush();
        return 1;
    }
    if (reading->processes.empty()) out << "No active audio processes.\n";
    for (const auto& process : reading->processes) {
        out << process.pid << "\t[" << directions(process) << "]\t" << process.appID << '\t';
        if (const auto* rule = MeetingCatalog::matchRule(process.appID, false)) {
            out << "→ " << rule->appName << " (" << rule->family << ")\n";
        } else {
            out << "(ignored)\n";
        }
    }
    // Uses analyze's default for the enabled families, while the monitor passes its own set.
    const FamilyStates families = MeetingCatalog::analyze(reading->processes, reader.ownPID());
    const auto print = [&](std::string_view label, const FamilyAudioState& state) {
        out << label << state.meeting.appName << " ("
            << DetectedMeeting::toString(state.meeting.kind) << ", " << state.meeting.appID
            << ")\n";
    };
    if (const auto* best = MeetingCatalog::bestToStart(families)) {
        print("Detected meeting (start): ", *best);
    } else if (const auto* early = MeetingCatalog::bestForEarlyJoin(families)) {
        print("Detected meeting (early-join): ", *early);
    } else {
        out << "Detected meeting: none\n";
    }
    out.flush();
    return 0;
}

}  // namespace quorel
