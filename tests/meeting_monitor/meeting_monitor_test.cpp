/*
 * Checks MeetingMonitor, which polls an AudioProcessReader and posts each reading to its owner's
 * thread, here a PumpedOwnerThread that the test pumps. From each reading it feeds a
 * MeetingTracker and reports MeetingActions and live updates. The fixture scripts the audio
 * streams, lays out zoom at pid 100, drives time through now_, and counts in ticks_ the readings
 * that reach the tracker. The tests cover the start debounce and the stop grace, an unreadable
 * list, disabled families, mode changes, reset for sleep, one-off probes, work that is still
 * posted when the monitor is destroyed, and the default durations.
 */
#include "meeting_monitor/meeting_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/meeting_detection/meeting_catalog.h"
#include "meeting_monitor/fake_proc.h"
#include "meeting_monitor/proc_directory.h"
#include "meeting_monitor/scripted_audio_source.h"
#include "test_folder.h"

namespace quorel {

// gtest finds PrintTo through the type's namespace, so failure messages show the action's
// describe() text.
void PrintTo(const MeetingAction& action, std::ostream* out) {
    *out << action.describe();
}

namespace {

using namespace std::chrono_literals;
using testing::capturing;
using testing::FakeProc;
using testing::playing;
using testing::ScriptedAudioSource;

constexpr std::int32_t kOwnPID = 4000;
// The stop grace in seconds passed to every monitor: a meeting ends only after its streams have
// been gone this long.
constexpr double kStopGrace = 20.0;

// The meeting expected for the zoom process at pid 100.
const DetectedMeeting kZoom{"zoom", "Zoom", "zoom", DetectedMeeting::Kind::nativeApp};

// A monitor on scripted readings, polling as fast as it can, with a clock the test sets. The
// test's thread is the owner's thread: it pumps the posted readings.
class MeetingMonitorTest : public ::testing::Test {
  protected:
    MeetingMonitorTest() { proc_.add(100, 1, "/opt/zoom/zoom"); }

    // Builds a monitor that is not started, with the given mode and enabled families.
    std::unique_ptr<MeetingMonitor> make(
        MeetingDetectionMode mode, std::set<std::string> families = MeetingCatalog::allFamilies()) {
        MeetingMonitor::Options options;
        // Both the first poll and the interval are 1 ms, so readings arrive as fast as the worker
        // can take them.
        options.timing = {1ms, 1ms};
        // The monitor's clock reads now_, so time moves only when a test adds to it.
        options.clock = [this] { return now_; };
        options.logger = &logger_;
        auto monitor = std::make_unique<MeetingMonitor>(
            owner_,
            std::make_unique<AudioProcessReader>(std::make_unique<ScriptedAudioSource>(script_),
                                                 std::make_unique<ProcDirectory>(proc_.root()),
                                                 kOwnPID),
            mode, true, kStopGrace, std::move(families), options);
        // As the controller does: a started recording runs until it is stopped.
        monitor->onAction = [this](const MeetingAction& action) {
            actions_.push_back(action);
            if (action.kind == MeetingAction::Kind::autoStart) phase_ = RecorderPhase::recording;
            if (action.kind == MeetingAction::Kind::autoStop) phase_ = RecorderPhase::idle;
        };
        monitor->onLiveUpdate = [this](const std::vector<AudioProcessSnapshot>& processes,
                                       const FamilyStates& families) {
            lastProcesses_ = processes;
            lastFamilies_ = families;
            ++liveUpdates_;
        };
        // Each call counts one reading that reached the tracker; pumpTicks waits on this count.
        monitor->phaseProvider = [this] {
            ++ticks_;
            return phase_;
        };
        return monitor;
    }

    // Lets `count` more readings reach the tracker. A reading taken before the script changed
    // may still be on its way: the second reading after a change sees the change.
    void pumpTicks(int count = 2) {
        // pumpUntil runs posted work on this thread until the count is reached or 10 seconds pass.
        const int target = ticks_ + count;
        ASSERT_TRUE(owner_.pumpUntil([&] { return ticks_ >= target; }, 10s))
            << "readings stopped arriving";
    }

    // A zoom process that both captures and plays counts as in a call.
    void zoomInCall() { script_->set(std::vector{capturing(100, {}), playing(100, {})}); }

    // The logger is flushed first so that buffered lines are in the file before it is read.
    std::string logText() {
        logger_.flush();
        return testing::readFile(log_ / "quorel.log");
    }

    FakeProc proc_;
    testing::TestFolder log_;
    // log_ is declared before logger_, so the folder exists when the log file is opened.
    AppLogger logger_{log_ / "quorel.log", AppLogger::kDefaultMaxBytes};
    PumpedOwnerThread owner_;
    std::shared_ptr<ScriptedAudioSource::Script> script_ =
        std::make_shared<ScriptedAudioSource::Script>();
    // The start time is arbitrary; the tests only add to it.
    double now_ = 1000.0;
    RecorderPhase phase_ = RecorderPhase::idle;
    std::vector<MeetingAction> actions_;
    std::vector<AudioProcessSnapshot> lastProcesses_;
    FamilyStates lastFamilies_;
    int liveUpdates_ = 0;
    int ticks_ = 0;
};

TEST_F(MeetingMonitorTest, StartsAfterTheDebounceAndStopsAfterTheGrace) {
    auto monitor = make(MeetingDetectionMode::automatic);
    monitor->start();
    EXPECT_TRUE(monitor->running());
    zoomInCall();
    pumpTicks();
    EXPECT_EQ(lastProcesses_,
              (std::vector<AudioProcessSnapshot>{{100, "zoom", true, true, "/opt/zoom/zoom"}}));
    ASSERT_TRUE(lastFamilies_.contains("zoom"));
    EXPECT_TRUE(lastFamilies_.at("zoom").qualifiesToStart);
    EXPECT_EQ(actions_, std::vector<MeetingAction>{});

    // 4.9 seconds into the call is short of the 5-second debounce, so nothing starts yet. The next
    // 0.1 seconds reaches it.
    now_ += 4.9;
    pumpTicks();
    EXPECT_EQ(actions_, std::vector<MeetingAction>{});
    now_ += 0.1;
    pumpTicks();
    EXPECT_EQ(actions_, std::vector<MeetingAction>{MeetingAction::autoStart(kZoom)});
    EXPECT_TRUE(monitor->tracker().recordingBoundToMeeting());

    // The streams go away. The first reading after that, at +30 seconds, starts the grace; then
    // 19.9 seconds is too early, and 20.1 seconds stops the meeting.
    script_->set(std::vector<AudioStream>{});
    now_ += 30;
    pumpTicks();
    now_ += kStopGrace - 0.1;
    pumpTicks();
    EXPECT_EQ(actions_.size(), 1u);
    now_ += 0.2;
    pumpTicks();
    EXPECT_EQ(actions_, (std::vector<MeetingAction>{MeetingAction::autoStart(kZoom),
                                                    MeetingAction::autoStop(kZoom)}));

    const std::string log = logText();
    EXPECT_NE(log.find("[INFO] [meetings] MeetingMonitor started (mode=automatic, families=22)"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[INFO] [meetings] MeetingAction: " + MeetingAction::autoStart(kZoom).describe()),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[INFO] [meetings] MeetingAction: " + MeetingAction::autoStop(kZoom).describe()),
        std::string::npos)
        << log;
}

TEST_F(MeetingMonitorTest, UnreadableListKeepsTheMeetingAndDisabledFamiliesAreNotSeen) {
    auto monitor = make(MeetingDetectionMode::automatic);
    monitor->start();
    zoomInCall();
    pumpTicks();
    now_ += 5;
    pumpTicks();
    ASSERT_EQ(actions_, std::vector<MeetingAction>{MeetingAction::autoStart(kZoom)});

    // The sound server goes away for longer than the stop grace: nothing ends.
    script_->set(std::nullopt);
    pumpTicks();
    const int updates = liveUpdates_;
    now_ += 3 * kStopGrace;
    pumpTicks();
    EXPECT_EQ(liveUpdates_, updates);
    EXPECT_EQ(monitor->tracker().activeMeeting(), kZoom);
    EXPECT_EQ(actions_.size(), 1u);

    // Zoom switched off in the settings: its streams no longer count.
    monitor->update(MeetingDetectionMode::automatic, true, std::nullopt,
                    std::set<std::string>{"teams"});
    zoomInCall();
    pumpTicks();
    EXPECT_EQ(lastFamilies_, FamilyStates{});
    EXPECT_EQ(lastProcesses_.size(), 1u);
    now_ += kStopGrace + 0.1;
    pumpTicks();
    EXPECT_EQ(actions_, (std::vector<MeetingAction>{MeetingAction::autoStart(kZoom),
                                                    MeetingAction::autoStop(kZoom)}));
}

// In off mode, start does not poll. Switching to prompt mode starts polling with a 45-second grace
// and keeps the 5-second debounce. Switching back to off withdraws the prompt and drops the active
// meeting.
TEST_F(MeetingMonitorTest, ModeOffDoesNotPollAndSwitchingItOffClearsThePrompt) {
    auto monitor = make(MeetingDetectionMode::off);
    monitor->start();
    EXPECT_FALSE(monitor->running());

    zoomInCall();
    monitor->update(MeetingDetectionMode::prompt, true, 45.0);
    EXPECT_TRUE(monitor->running());
    EXPECT_EQ(monitor->tracker().config().stopGraceSeconds, 45.0);
    EXPECT_EQ(monitor->tracker().config().startDebounceSeconds, 5.0);
    pumpTicks();
    now_ += 5;
    pumpTicks();
    ASSERT_EQ(actions_, std::vector<MeetingAction>{MeetingAction::promptStart(kZoom)});
    EXPECT_TRUE(monitor->tracker().promptVisible());

    monitor->update(MeetingDetectionMode::off, true);
    EXPECT_FALSE(monitor->running());
    EXPECT_EQ(actions_, (std::vector<MeetingAction>{MeetingAction::promptStart(kZoom),
                                                    MeetingAction::clearPrompt()}));
    EXPECT_EQ(monitor->tracker().activeMeeting(), std::nullopt);
    // A reading still on its way when polling stopped reaches nobody.
    const int ticks = ticks_;
    // Readings still posted when polling stopped must not reach the tracker, so the tick count
    // stays the same.
    owner_.pumpPending();
    EXPECT_EQ(ticks_, ticks);
    EXPECT_EQ(logText().find("MeetingMonitor started (mode=off"), std::string::npos);
}

TEST_F(MeetingMonitorTest, SleepStopsPollingWithdrawsThePromptAndKeepsTheSuppression) {
    auto monitor = make(MeetingDetectionMode::prompt);
    monitor->start();
    zoomInCall();
    pumpTicks();
    now_ += 5;
    pumpTicks();
    ASSERT_EQ(actions_, std::vector<MeetingAction>{MeetingAction::promptStart(kZoom)});

    // Going to sleep stops polling, withdraws the visible prompt and forgets the active meeting.
    monitor->resetForSleep();
    EXPECT_FALSE(monitor->running());
    EXPECT_EQ(actions_.back(), MeetingAction::clearPrompt());
    EXPECT_FALSE(monitor->tracker().promptVisible());
    EXPECT_EQ(monitor->tracker().activeMeeting(), std::nullopt);

    // Declined, then asleep: after waking the same meeting is not offered again.
    monitor->start();
    pumpTicks();
    now_ += 5;
    pumpTicks();
    ASSERT_EQ(actions_.size(), 3u);
    // Once the prompt is dismissed, sleeping again adds no clearPrompt, and the suppression of
    // zoom survives, so no prompt follows even 10 seconds after waking.
    monitor->tracker().dismissPrompt();
    monitor->resetForSleep();
    EXPECT_EQ(actions_.size(), 3u);  // no prompt was showing
    EXPECT_EQ(monitor->tracker().suppressedFamily(), "zoom");
    monitor->start();
    pumpTicks();
    now_ += 10;
    pumpTicks();
    EXPECT_EQ(actions_.size(), 3u);
}

// A probe on a monitor that is not started answers once on the owner's thread. It leaves the
// tracker alone, so ticks_ stays 0, and it does not start polling.
TEST_F(MeetingMonitorTest, ProbeOnceAnswersOnTheOwnersThreadWithoutTheTracker) {
    auto monitor = make(MeetingDetectionMode::automatic, {"zoom"});
    zoomInCall();
    const auto owner = std::this_thread::get_id();
    std::optional<std::pair<std::vector<AudioProcessSnapshot>, FamilyStates>> answer;
    monitor->probeOnce(
        [&](const std::vector<AudioProcessSnapshot>& processes, const FamilyStates& families) {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            answer.emplace(processes, families);
        });
    ASSERT_TRUE(owner_.pumpUntil([&] { return answer.has_value(); }, 10s));
    EXPECT_EQ(answer->first.size(), 1u);
    EXPECT_EQ(answer->second.at("zoom").meeting, kZoom);
    EXPECT_EQ(ticks_, 0);
    EXPECT_FALSE(monitor->running());

    // An unreadable list counts as empty.
    script_->set(std::nullopt);
    answer.reset();
    monitor->probeOnce([&](const std::vector<AudioProcessSnapshot>& processes,
                           const FamilyStates& families) { answer.emplace(processes, families); });
    ASSERT_TRUE(owner_.pumpUntil([&] { return answer.has_value(); }, 10s));
    EXPECT_TRUE(answer->first.empty());
    EXPECT_TRUE(answer->second.empty());
}

TEST_F(MeetingMonitorTest, WorkPostedBeforeDestructionDoesNothing) {
    auto monitor = make(MeetingDetectionMode::automatic);
    bool answered = false;
    monitor->probeOnce(
        [&](const std::vector<AudioProcessSnapshot>&, const FamilyStates&) { answered = true; });
    monitor->start();
    // Wait until the worker has read (and so posted) without running the posted work.
    while (script_->readCount() < 2) std::this_thread::sleep_for(1ms);
    // Destroying the monitor before pumping means neither the probe answer nor the poll result may
    // run afterwards.
    monitor.reset();
    owner_.pumpPending();
    EXPECT_FALSE(answered);
    EXPECT_EQ(ticks_, 0);
}

TEST(MeetingMonitorConfig, UsesTheStandardDurations) {
    // The 12 seconds given here becomes the stop grace, and 5 seconds is the start debounce; the
    // default timing polls first after 500 ms and then every 2 seconds.
    EXPECT_EQ(MeetingMonitor::defaultTrackerConfig(12.0),
              (MeetingTracker::Config{5.0, 8.0, 2.5, 12.0, 6.0}));
    EXPECT_EQ(MeetingMonitor::Timing{}.firstPoll, 500ms);
    EXPECT_EQ(MeetingMonitor::Timing{}.interval, 2000ms);
}

}  // namespace
}  // namespace quorel
