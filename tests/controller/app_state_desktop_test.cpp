/*
 * Runs the controller against the desktop's real notifier, sleep watcher and activity assertions
 * instead of the fixture's fakes. Each test builds its buses and services as locals, installs them
 * through `customize_`, and lets ControllerFirst destroy the controller before those locals go.
 * One test answers a meeting prompt's action and expects a recording and the prompt's withdrawal.
 * The other expects the sleep lock to last until the interrupted recording is saved, and the idle
 * lock to last while recording.
 */
#include <gtest/gtest.h>

#include "controller/app_state.h"
#include "controller/app_state_fixture.h"
#include "platform/freedesktop_notifier.h"
#include "platform/logind_activity_assertions.h"
#include "platform/logind_sleep_watcher.h"
#include "support/fake_logind.h"
#include "support/log_in_temporary_folder.h"
#include "support/notification_server.h"
#include "support/private_session_bus.h"
#include "support/private_system_bus.h"

// The controller with the desktop's real services: notifications over a private session bus to
// the tests' notification server, sleep and the idle inhibitor through a stand-in for logind on
// a private system bus.

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::AppStateTest;
using testing::FakeLogind;
using testing::PrivateSessionBus;
using testing::PrivateSystemBus;
using testing::RecordingNotificationServer;
using Phase = AppState::Phase;

// Registering at static initialisation makes the environment apply to every test in the binary;
// Google Test takes ownership of it.
const auto* const logEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::LogInTemporaryFolder);

// Destroys the controller before the services declared ahead of it, whichever way a test ends.
struct ControllerFirst {
    std::unique_ptr<AppState>& state;
    ~ControllerFirst() { state.reset(); }
};

TEST_F(AppStateTest, TheNotificationsStartRecordingButtonStartsTheMeetingsRecording) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.started()) << bus.log();
    RecordingNotificationServer server(bus.address(), {"actions", "body"});
    ASSERT_TRUE(server.started()) << server.error();
    FreedesktopNotifier::Config config;
    config.busAddress = bus.address();
    config.soundPlayer = std::nullopt;
    FreedesktopNotifier notifier(loop_, config);
    // `make` runs `customize_` last, so this pointer replaces the fixture's recording notifier.
    customize_ = [&](AppServices& services) { services.notifier = &notifier; };
    ControllerFirst controllerFirst{state_};

    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::prompt; });
    zoomInCall();
    ASSERT_TRUE(pumpUntil([&] { return !server.notifications().empty(); }));
    const auto prompt = server.notifications().front();
    EXPECT_EQ(prompt.summary, "Zoom meeting detected");
    EXPECT_NE(std::find(prompt.actions.begin(), prompt.actions.end(), "Start Recording"),
              prompt.actions.end());
    EXPECT_EQ(state_->recording().phase(), Phase::idle);

    // The action is invoked by its key, not by its visible label "Start Recording".
    server.invokeAction(prompt.id, "quorel.meeting.start");
    ASSERT_TRUE(pumpUntil([&] { return state_->recording().phase() == Phase::recording; }));
    ASSERT_TRUE(state_->meetings().activeMeeting());
    EXPECT_EQ(state_->meetings().activeMeeting()->family, "zoom");
    EXPECT_FALSE(state_->meetings().detectedMeeting());
    // The prompt is withdrawn once taken.
    ASSERT_TRUE(server.waitForCloseCalls(1, 5s));
    EXPECT_EQ(server.closeCalls().front(), prompt.id);
    // Stopping and waiting for idle ends the session before the local services go away.
    waitCapturing();
    state_->recording().stop(Reason::user);
    waitIdle();
}

TEST_F(AppStateTest, SleepIsHeldOffUntilTheRecordingIsSavedAndIdleSleepWhileItRuns) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ready());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    LogindSleepWatcher watcher(loop_);
    LogindActivityAssertions assertions;
    customize_ = [&](AppServices& services) {
        services.sleepWatcher = &watcher;
        services.activityAssertions = &assertions;
    };
    ControllerFirst controllerFirst{state_};
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    EXPECT_TRUE(logind.held("sleep").empty());
    EXPECT_TRUE(logind.held("idle").empty());

    state_->recording().start();
    waitCapturing();
    ASSERT_TRUE(pumpUntil([&] { return logind.held("sleep").size() == 1; }));
    ASSERT_EQ(logind.held("idle").size(), 1u);
    EXPECT_EQ(logind.held("idle").front().why, "Quorel active audio recording");

    // These handlers replace the fixture's own, so the finished recording is appended to
    // `finished_` here by hand. The sleep-lock count is read at the moment the recording finishes,
    // which shows the lock was still held then.
    std::optional<std::size_t> sleepLocksWhenSaved;
    AppState::Events events;
    events.recordingFinished = [&](const std::filesystem::path&, const RecordingManifest& manifest,
                                   bool) {
        sleepLocksWhenSaved = logind.held("sleep").size();
        finished_.push_back({{}, manifest, false});
    };
    state_->setEvents(std::move(events));

    // Announcing sleep interrupts the recording; the lock must be released only after the save.
    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil([&] { return logind.held("sleep").empty(); }, 10s));
    ASSERT_TRUE(sleepLocksWhenSaved.has_value()) << "the lock went before the recording was saved";
    EXPECT_EQ(*sleepLocksWhenSaved, 1u);
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(finished_[0].manifest.captureStatus, CaptureStatus::interrupted);
    EXPECT_EQ(state_->recording().phase(), Phase::idle);
    ASSERT_TRUE(pumpUntil([&] { return logind.held("idle").empty(); }));

    // After waking, nothing records, so nothing holds sleep off.
    logind.prepareForSleep(false);
    // Pumping for a while gives the controller time to take a lock it should not take after
    // waking.
    loop_.pumpFor(300ms);
    EXPECT_TRUE(logind.held("sleep").empty());
}

}  // namespace
}  // namespace quorel
