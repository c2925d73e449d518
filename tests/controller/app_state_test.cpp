/*
 * Drives the controller's recording flow over the fixture's scripted devices, captures, notifier,
 * power assertions and sleep hook. It covers manual, shortcut and meeting-driven starts, failed
 * starts and retries, meeting switches, sleep and quit finalisation, prompts, microphone fallback,
 * settings writes and autostart. Each test builds the controller with make(), usually with meeting
 * detection off so that only explicit calls start a recording. Time advances only by pumping the
 * loop through pumpUntil, waitCapturing and waitIdle. The results are read back from the fixture's
 * records: started_, finished_, notifier_.posts, capturesMade_, the held assertions and the sleep
 * changes.
 */
#include "controller/app_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "controller/app_state_fixture.h"
#include "core/notification/notification_request.h"
#include "core/storage/manifest_store.h"
#include "support/log_in_temporary_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::AppStateTest;
using testing::kHeadset;
using testing::kMic;
using testing::kTeams;
using testing::kZoom;
using testing::TestFolder;
using Phase = AppState::Phase;
using Reason = RecordingSession::StopReason;
using Source = RecordingSession::Source;

// The session and the controller log through the shared application log: keep it out of the
// user's data folder.
const auto* const logEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::LogInTemporaryFolder);

// The phase turns to recording synchronously on start, while the recorder is still starting.
// Holding the power assertion and arming the sleep hook also happen at once.
TEST_F(AppStateTest, AManualRecordingRunsThroughItsPhasesAndIsSaved) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    EXPECT_EQ(state_->microphones().selectedMicUID(), kMic.uid);

    state_->recording().start();
    EXPECT_EQ(state_->recording().phase(), Phase::recording);
    EXPECT_EQ(state_->recording().recorderPhase(), RecorderPhase::starting);  // no audio yet
    EXPECT_EQ(assertions_.held, std::vector<std::string>{"Quorel active audio recording"});
    EXPECT_EQ(sleep_.armedChanges.back(), true);
    // A second start while one records is ignored.
    state_->recording().start(std::nullopt, Source::shortcut, std::nullopt);
    EXPECT_EQ(capturesMade_, 1);

    waitCapturing();
    EXPECT_EQ(state_->recording().recorderPhase(), RecorderPhase::recording);
    // A mic level above zero shows that audio really flowed before the stop.
    ASSERT_TRUE(pumpUntil([&] { return state_->recording().levels().mic > 0; }));
    state_->recording().stop(Reason::user);
    // The stop only moves the phase to stopping. Saving finishes later on the loop, and waitIdle
    // waits for it.
    EXPECT_EQ(state_->recording().phase(), Phase::stopping);
    waitIdle();

    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_FALSE(finished_[0].removed);
    EXPECT_EQ(finished_[0].manifest.captureStatus, CaptureStatus::completed);
    ASSERT_TRUE(state_->recording().lastRecording());
    EXPECT_EQ(state_->recording().lastRecording()->folder, finished_[0].folder);
    // Once idle, the elapsed time and the session id are cleared, while the last recording stays
    // available.
    EXPECT_EQ(state_->recording().elapsed(), 0);
    EXPECT_EQ(state_->recording().sessionId(), std::nullopt);
    EXPECT_TRUE(assertions_.held.empty());
    EXPECT_EQ(sleep_.armedChanges.back(), false);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].source, Source::manual);
    // A manual start and stop owe no notices.
    EXPECT_TRUE(notifier_.posts.empty());
    EXPECT_EQ(state_->recentRecordings().size(), 1u);
}

TEST_F(AppStateTest, StartFailuresReturnToIdleWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Source source;
        const char* message;
        bool notified;
    };
    const std::vector<Case> cases = {
        {"no microphone", [this] { devices_->devices.clear(); }, Source::manual,
         "Choose a microphone first.", false},
        {"capture refuses to start", [this] { plan_.startError = "device busy"; }, Source::shortcut,
         "Could not start: device busy", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Devices and plan are reset before arrange and before make(), so each case breaks exactly
        // one thing in a fresh controller.
        devices_->devices = {kMic};
        plan_ = {};
        notifier_.posts.clear();
        c.arrange();
        make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
        state_->recording().start(std::nullopt, c.source, std::nullopt);
        EXPECT_EQ(state_->recording().phase(), Phase::idle);
        EXPECT_EQ(state_->recording().error(), c.message);
        EXPECT_TRUE(assertions_.held.empty());
        // Only a start the user did not make by hand in the menu is announced.
        EXPECT_EQ(!notifier_.posts.empty(), c.notified);
        if (c.notified) {
            EXPECT_EQ(notifier_.posts.back().title, "Could not start recording");
            EXPECT_EQ(notifier_.posts.back().body, c.message);
        }
        // The controller is destroyed so the next case builds its own.
        state_.reset();
    }
}

TEST_F(AppStateTest, AMeetingIsRecordedFromItsStartUntilItEndsAfterTheGrace) {
    make();
    // With detection on, the scripted call alone starts the recording, without any start call.
    zoomInCall();
    ASSERT_TRUE(pumpUntil([&] { return state_->recording().phase() == Phase::recording; }));
    ASSERT_TRUE(state_->meetings().activeMeeting());
    EXPECT_EQ(state_->meetings().activeMeeting()->family, "zoom");
    waitCapturing();
    // The start notice is posted only once audio flows, so it is awaited after the capture is up.
    ASSERT_TRUE(pumpUntil([&] { return !notifier_.posts.empty(); }));
    EXPECT_EQ(notifier_.posts[0].title, "Recording Zoom");
    EXPECT_EQ(notifier_.posts[0].body, "Stops automatically when the call ends");
    EXPECT_EQ(notifier_.posts[0].tone, Notifier::Tone::started);

    nobodyInCall();
    // The recording stops only after the stop grace has passed since the call ended; waitIdle
    // waits through it.
    waitIdle();
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(finished_[0].manifest.captureStatus, CaptureStatus::completed);
    EXPECT_NE(finished_[0].manifest.title.find("Zoom"), std::string::npos);
    ASSERT_EQ(notifier_.posts.size(), 2u);
    EXPECT_EQ(notifier_.posts[1].title, "Zoom ended \u2014 recording saved");
    EXPECT_EQ(notifier_.posts[1].tone, Notifier::Tone::saved);
    EXPECT_FALSE(state_->meetings().activeMeeting());
    // The meeting is over: nothing starts again.
    loop_.pumpFor(500ms);
    EXPECT_EQ(capturesMade_, 1);
}

TEST_F(AppStateTest, AMeetingRecordingWithoutAudioIsRetriedOnceThenReported) {
    // Two plans without audio: the first capture and its single retry both deliver nothing.
    audioPlans_ = {false, false};
    make();
    zoomInCall();
    ASSERT_TRUE(pumpUntil([&] { return finished_.size() == 1; }));
    // A recording that received no audio is removed from disk rather than kept.
    EXPECT_TRUE(finished_[0].removed);  // no audio, nothing kept
    EXPECT_EQ(state_->recording().phase(), Phase::idle);
    // No notice for the first failure: the retry follows 2 s later.
    EXPECT_TRUE(notifier_.posts.empty());
    // The retry comes about 2 s later; the 5 s limit leaves room for it.
    ASSERT_TRUE(pumpUntil([&] { return capturesMade_ == 2; }, 5s)) << "no retry";
    ASSERT_TRUE(pumpUntil([&] { return finished_.size() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return !notifier_.posts.empty(); }));
    EXPECT_EQ(notifier_.posts.back().title, "Could not start recording");
    EXPECT_EQ(notifier_.posts.back().tone, Notifier::Tone::alert);
    // One retry only; and the tracker does not start the failed meeting again at once.
    loop_.pumpFor(3s);
    EXPECT_EQ(capturesMade_, 2);
}

TEST_F(AppStateTest, ASwitchStartsTheNextMeetingOnceTheFirstIsSaved) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    state_->recording().start(std::nullopt, Source::meeting, kZoom);
    waitCapturing();
    // The switch first stops the Zoom recording. The Teams start waits until that save finishes,
    // which is why started_ reaches two while finished_ is still one.
    state_->meetings().handle(MeetingAction::switchMeeting(kZoom, kTeams));
    EXPECT_EQ(state_->recording().phase(), Phase::stopping);
    ASSERT_TRUE(pumpUntil([&] { return started_.size() == 2; }));
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(started_[1].meeting, kTeams);
    EXPECT_EQ(started_[1].source, Source::meeting);
    EXPECT_EQ(state_->meetings().activeMeeting(), kTeams);
    ASSERT_FALSE(notifier_.posts.empty());
    EXPECT_EQ(notifier_.posts[0].title, "Zoom ended \u2014 recording saved");
    waitCapturing();
    state_->recording().stop(Reason::user);
    waitIdle();
    EXPECT_EQ(finished_.size(), 2u);
}

TEST_F(AppStateTest, AHandStopDropsAPendingSwitch) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    state_->recording().start(std::nullopt, Source::meeting, kZoom);
    waitCapturing();
    // The user stops; the monitor's switch arrives while the recording is still being saved.
    state_->recording().stop(Reason::user);
    // The switch arrives while the phase is still stopping. Because the stop was made by hand, the
    // switch is dropped, and the meeting is cleared as well.
    state_->meetings().handle(MeetingAction::switchMeeting(kZoom, kTeams));
    waitIdle();
    loop_.pumpFor(300ms);
    EXPECT_EQ(started_.size(), 1u);
    EXPECT_EQ(state_->recording().phase(), Phase::idle);
    EXPECT_FALSE(state_->meetings().activeMeeting());
}

TEST_F(AppStateTest, TheShortcutTogglesAndAsksForAMomentInBetween) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    state_->recording().toggleFromShortcut();
    ASSERT_EQ(state_->recording().phase(), Phase::recording);
    // Pressed again before audio flows.
    state_->recording().toggleFromShortcut();
    ASSERT_FALSE(notifier_.posts.empty());
    EXPECT_EQ(notifier_.posts.back().title, "One moment");
    EXPECT_EQ(notifier_.posts.back().body, "Quorel is still starting or saving.");
    EXPECT_EQ(state_->recording().phase(), Phase::recording);
    waitCapturing();
    // The "Recording" notice follows once audio flows; a later press then stops and saves.
    ASSERT_TRUE(pumpUntil([&] { return notifier_.posts.back().title == "Recording"; }));
    state_->recording().toggleFromShortcut();
    waitIdle();
    EXPECT_EQ(notifier_.posts.back().title, "Recording saved");
    EXPECT_EQ(notifier_.posts.back().tone, Notifier::Tone::saved);
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(finished_[0].manifest.captureStatus, CaptureStatus::completed);
}

TEST_F(AppStateTest, SleepWaitsForTheRecordingToBeSaved) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    // Nothing records: sleep may go ahead at once.
    int completions = 0;
    // With nothing recording, the sleep completion runs synchronously inside the call.
    sleep_.sleep([&] { ++completions; });
    EXPECT_EQ(completions, 1);

    state_->recording().start();
    waitCapturing();
    bool savedBeforeRelease = false;
    // While recording, the completion is held back. It notes whether the recording was already
    // saved at the moment it finally runs.
    sleep_.sleep([&] {
        ++completions;
        savedBeforeRelease = finished_.size() == 1;
    });
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(pumpUntil([&] { return completions == 2; }, 5s));
    EXPECT_TRUE(savedBeforeRelease);
    ASSERT_EQ(finished_.size(), 1u);
    // Cut short by the system, not by the user: saved, and marked interrupted.
    EXPECT_EQ(finished_[0].manifest.captureStatus, CaptureStatus::interrupted);
    bool stoppedForSleep = false;
    // The last stopped event that carries a reason decides the result.
    for (const auto& event : finished_[0].manifest.events) {
        if (event.type == RecordingEvent::Kind::stopped && event.details.count("reason")) {
            stoppedForSleep = event.details.at("reason") == "system_sleep";
        }
    }
    EXPECT_TRUE(stoppedForSleep);
    // The completion never runs twice, also when the timeout passes later.
    loop_.pumpFor(100ms);
    EXPECT_EQ(completions, 2);
}

TEST_F(AppStateTest, QuitFinalisesARecordingAndCleansUpOnce) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    EXPECT_TRUE(assertions_.held.empty());
    state_->recording().start();
    waitCapturing();
    int proceeded = 0;
    // The false return means termination has to wait. The callback then runs once the recording
    // has been finalised.
    EXPECT_FALSE(state_->prepareForTermination([&] { ++proceeded; }));
    EXPECT_EQ(proceeded, 0);
    ASSERT_TRUE(pumpUntil([&] { return proceeded == 1; }, 6s));
    EXPECT_TRUE(state_->cleanedUp());
    ASSERT_EQ(finished_.size(), 1u);
    const auto saved = ManifestStore::read(finished_[0].folder);
    ASSERT_TRUE(saved.ok());
    // The manifest on disk no longer reports recording, so the quit finalised it before
    // proceeding.
    EXPECT_NE(saved.value().captureStatus, CaptureStatus::recording);
    EXPECT_EQ(sleep_.stops, 1);
    EXPECT_TRUE(assertions_.held.empty());
    // Idle now: a second request ends at once and cleans up nothing again.
    EXPECT_TRUE(state_->prepareForTermination([&] { ++proceeded; }));
    EXPECT_EQ(sleep_.stops, 1);
    EXPECT_EQ(proceeded, 1);
}

TEST_F(AppStateTest, APromptIsOfferedAndAcceptedOrDismissed) {
    // In prompt mode a detected call only offers a recording, and the phase stays idle until the
    // offer is accepted.
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::prompt; });
    zoomInCall();
    ASSERT_TRUE(pumpUntil([&] { return state_->meetings().detectedMeeting().has_value(); }));
    ASSERT_FALSE(notifier_.shown.empty());
    EXPECT_EQ(notifier_.shown.back().identifier, "quorel.meeting.prompt");
    EXPECT_EQ(notifier_.shown.back().title, "Zoom meeting detected");
    EXPECT_EQ(state_->recording().phase(), Phase::idle);

    // Accepting clears the offer, withdraws its notification by identifier and starts a meeting
    // recording synchronously.
    state_->meetings().acceptOffer();
    EXPECT_FALSE(state_->meetings().detectedMeeting());
    EXPECT_EQ(notifier_.withdrawn.back(), "quorel.meeting.prompt");
    ASSERT_EQ(state_->recording().phase(), Phase::recording);
    ASSERT_TRUE(state_->meetings().activeMeeting());
    EXPECT_EQ(state_->meetings().activeMeeting()->family, "zoom");
    waitCapturing();
    state_->recording().stop(Reason::user);
    waitIdle();

    // Another meeting is offered; declining it suppresses it.
    teamsInCall();
    ASSERT_TRUE(pumpUntil([&] {
        return state_->meetings().detectedMeeting() &&
               state_->meetings().detectedMeeting()->family == "teams";
    }));
    // Declining suppresses that meeting. After 500 ms of pumping there is still no new offer and
    // no second capture.
    state_->meetings().dismissOffer();
    EXPECT_FALSE(state_->meetings().detectedMeeting());
    loop_.pumpFor(500ms);
    EXPECT_FALSE(state_->meetings().detectedMeeting());
    EXPECT_EQ(capturesMade_, 1);
}

TEST_F(AppStateTest, TurningDetectionOffWithdrawsThePromptButKeepsARecording) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::prompt; });
    zoomInCall();
    ASSERT_TRUE(pumpUntil([&] { return state_->meetings().detectedMeeting().has_value(); }));
    // Turning detection off withdraws the pending prompt at once and writes the new mode to the
    // settings file.
    state_->preferences().setMeetingDetectionMode(MeetingDetectionMode::off);
    EXPECT_FALSE(state_->meetings().detectedMeeting());
    EXPECT_EQ(notifier_.withdrawn.back(), "quorel.meeting.prompt");
    EXPECT_EQ(settings_->values().meetingDetectionMode, MeetingDetectionMode::off);

    state_->recording().start(std::nullopt, Source::meeting, kZoom);
    waitCapturing();
    // Switching detection back and forth during a meeting recording keeps the recording going but
    // unlinks it from the meeting.
    state_->preferences().setMeetingDetectionMode(MeetingDetectionMode::automatic);
    state_->preferences().setMeetingDetectionMode(MeetingDetectionMode::off);
    EXPECT_EQ(state_->recording().phase(), Phase::recording);
    EXPECT_FALSE(state_->meetings().activeMeeting());
}

TEST_F(AppStateTest, TheMicrophoneFollowsTheDevicesWithoutLosingThePreference) {
    devices_->devices = {kMic, kHeadset};
    make([](AppSettings& s) {
        s.meetingDetectionMode = MeetingDetectionMode::off;
        s.selectedMicUID = "headset_mic";
    });
    EXPECT_EQ(state_->microphones().selectedMicUID(), "headset_mic");
    // Unplugged: the default microphone takes over, the stored choice stays.
    devices_->set({kMic}, kMic.uid);
    ASSERT_TRUE(pumpUntil([&] { return state_->microphones().selectedMicUID() == kMic.uid; }, 3s));
    EXPECT_EQ(settings_->values().selectedMicUID, "headset_mic");
    // Plugged back in: chosen again.
    devices_->set({kMic, kHeadset}, kMic.uid);
    ASSERT_TRUE(
        pumpUntil([&] { return state_->microphones().selectedMicUID() == "headset_mic"; }, 3s));
}

TEST_F(AppStateTest, SettingsAreWrittenOnlyWhenTheyChange) {
    make();
    int settingsChanges = 0;
    state_->addObserver([&](AppState::Property p) {
        if (p == AppState::Property::settings) ++settingsChanges;
    });
    // Setting the value that is already stored sends no settings notification. A real change sends
    // exactly one and is written to the file.
    state_->preferences().setStopGraceSeconds(state_->settings().stopGraceSeconds);
    EXPECT_EQ(settingsChanges, 0);
    state_->preferences().setStopGraceSeconds(30);
    EXPECT_EQ(settingsChanges, 1);
    EXPECT_EQ(SettingsStore(settings_->path()).values().stopGraceSeconds, 30);
}

TEST_F(AppStateTest, AutostartRecordsForTheGivenTimeAndQuits) {
    // The second argument, 1.5, makes the controller record on its own for that long and then quit
    // with status 0; the 10 s limit covers the start, the recording and the save.
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; }, 1.5);
    ASSERT_TRUE(pumpUntil([&] { return quitStatus_.has_value(); }, 10s));
    EXPECT_EQ(*quitStatus_, 0);
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(finished_[0].manifest.captureStatus, CaptureStatus::completed);
    // Without a time: an ordinary start, nothing recorded by itself.
    finished_.clear();
    quitStatus_.reset();
    // Built again without a time, the controller stays idle through 1.5 s of pumping and never
    // asks to quit.
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    loop_.pumpFor(1500ms);
    EXPECT_EQ(state_->recording().phase(), Phase::idle);
    EXPECT_FALSE(quitStatus_);
}

}  // namespace
}  // namespace quorel
