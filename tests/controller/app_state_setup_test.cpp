// The setup window's side of the controller: the three-second audio check over scripted
// captures, and setup's two outcomes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controller/app_state.h"
#include "controller/app_state_fixture.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::AppStateTest;
using testing::ScriptedCapture;
using Kind = SelfTestState::Kind;

// What became of the captures the controller made: how many were stopped, how many released,
// and whether any was released off the loop's thread.
struct CaptureFates {
    // The counters are atomics because a capture can be stopped on a worker thread while the test
    // reads the counts on the thread that pumps the loop.
    std::atomic<int> stopped{0};
    std::atomic<int> released{0};
    std::atomic<bool> releasedOffLoop{false};
    // Set to the thread that constructs the record. Every record in this file is made on the test
    // thread, which is also the one that pumps loop_, so any other thread counts as off the loop.
    std::thread::id loopThread = std::this_thread::get_id();
};

// A scripted capture that reports its stop and its release.
class WatchedCapture final : public CaptureSource {
  public:
    // Wraps the capture that the fixture's own factory made. The shared record outlives the
    // capture, so its fate can still be read after the controller drops it.
    WatchedCapture(std::unique_ptr<CaptureSource> inner, std::shared_ptr<CaptureFates> fates)
        : inner_(std::move(inner)), fates_(std::move(fates)) {}
    // The inner capture is destroyed first and only then counted. A test that sees released reach
    // n therefore knows the wrapped capture is gone, and the off-loop flag was already set before
    // that count became visible.
    ~WatchedCapture() override {
        inner_.reset();
        if (std::this_thread::get_id() != fates_->loopThread) fates_->releasedOffLoop = true;
        ++fates_->released;
    }
    // Everything but stop and release passes straight through to the scripted capture.
    const InputDevice& mic() const override { return inner_->mic(); }
    std::string outputName() const override { return inner_->outputName(); }
    double sampleRate() const override { return inner_->sampleRate(); }
    std::uint32_t micDeviceChannels() const override { return inner_->micDeviceChannels(); }
    std::uint32_t systemChannels() const override { return inner_->systemChannels(); }
    CaptureBuffers& buffers() const override { return inner_->buffers(); }
    void setReports(Report onFatal, Report onOutputChanged) override {
        inner_->setReports(std::move(onFatal), std::move(onOutputChanged));
    }
    void start() override { inner_->start(); }
    // A stop is counted only after the inner stop has returned.
    void stop() override {
        inner_->stop();
        ++fates_->stopped;
    }

  private:
    std::unique_ptr<CaptureSource> inner_;
    std::shared_ptr<CaptureFates> fates_;
};

// Runs the controller with every capture it makes wrapped in a WatchedCapture, so the tests can
// see when each one is stopped and released.
class AudioSelfTestTest : public AppStateTest {
  protected:
    AudioSelfTestTest() {
        // Installed in the constructor so it is in place before any make(). The lambda keeps the
        // fixture's original factory by value and calls it, and it reads fates_ through this each
        // time it is called. Replacing fates_ between cases therefore sends later captures to the
        // new record.
        customize_ = [this](AppServices& services) {
            services.sessionEnvironment.makeCapture =
                [this, make = services.sessionEnvironment.makeCapture](const InputDevice& mic) {
                    return std::make_unique<WatchedCapture>(make(mic), fates_);
                };
        };
    }

    // Runs the check to its end, noting the highest meters it showed on the way.
    void runToEnd() {
        // The counts are taken as a baseline, so the helper also works after earlier captures, as
        // when it runs after a cancelled check.
        const int made = capturesMade_;
        const int released = fates_->released;
        state_->runAudioSelfTest();
        ASSERT_EQ(state_->selfTestState().kind, Kind::running);
        EXPECT_EQ(capturesMade_, made + 1);
        double lastProgress = 0;
        // Each poll records the progress and the highest meters while the check is running. The
        // poll ends once the kind leaves running, or the 6 s limit is reached, which is well past
        // the three-second check.
        const bool ended = pumpUntil(
            [&] {
                const SelfTestState& test = state_->selfTestState();
                if (test.kind != Kind::running) return true;
                EXPECT_GE(test.progress, lastProgress) << "the progress went back";
                lastProgress = test.progress;
                highestMic_ = std::max(highestMic_, test.micLevel);
                highestSystem_ = std::max(highestSystem_, test.systemLevel);
                return false;
            },
            6s);
        ASSERT_TRUE(ended) << "the check never ended";
        // The last running tick has to come near the end, which shows the check ran its full
        // course before it left running.
        EXPECT_GT(lastProgress, 0.8);
        // The capture is stopped off the loop and released back on it.
        ASSERT_TRUE(pumpUntil([&] { return fates_->released == released + 1; }, 3s));
        // This is compared with the release baseline. That holds only while every earlier capture
        // was both stopped and released, which is true of every caller in this file.
        EXPECT_EQ(fates_->stopped, released + 1);
        EXPECT_FALSE(fates_->releasedOffLoop);
    }

    std::shared_ptr<CaptureFates> fates_ = std::make_shared<CaptureFates>();
    float highestMic_ = 0;
    float highestSystem_ = 0;
};

TEST_F(AudioSelfTestTest, EachTrackIsJudgedByWhatItDeliveredDuringTheCheck) {
    struct Case {
        const char* name;
        bool deliversAudio;
        float systemAmplitude;
        bool micDetected;
        bool systemDetected;
    };
    // The scripted microphone plays a tone at 0.3 whenever the capture delivers audio.
    const Case cases[] = {
        {"both tracks play", true, 0.25F, true, true},
        {"nothing plays on the computer", true, 0.0F, true, false},
        {"a video below the meter still proves the tap", true, 0.0008F, true, true},
        {"the capture delivers nothing", false, 0.25F, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan_.deliversAudio = c.deliversAudio;
        plan_.systemAmplitude = c.systemAmplitude;
        // A fresh record and zeroed counters for each case, because the controller is rebuilt for
        // every case.
        fates_ = std::make_shared<CaptureFates>();
        capturesMade_ = 0;
        highestMic_ = highestSystem_ = 0;
        // The plan is set before the controller is made, and the check run below reads it.
        make();
        std::vector<AppState::Property> seen;
        // Every property change is recorded, so the number of self-test notifications can be
        // counted at the end.
        state_->addObserver([&](AppState::Property p) { seen.push_back(p); });
        runToEnd();
        EXPECT_EQ(state_->selfTestState(), SelfTestState::passed(c.micDetected, c.systemDetected));
        // The meters moved with the tones (0.3 is about -10 dBFS: 0.83 on the meter).
        EXPECT_EQ(highestMic_ > 0.7F, c.micDetected);
        // For the 0.0008 case the expression is false, so the system meter must stay at exactly 0
        // while the verdict still reports the tap as detected. In the last case deliversAudio
        // alone makes it false.
        EXPECT_EQ(highestSystem_ > 0, c.deliversAudio && c.systemAmplitude > 0.001F);
        // More than ten self-test notifications over the run show that the check published its
        // progress tick by tick.
        EXPECT_GT(std::count(seen.begin(), seen.end(), AppState::Property::selfTest), 10);
        // The controller is destroyed before the next case builds a new one.
        state_.reset();
    }
}

TEST_F(AudioSelfTestTest, ACheckIsRefusedWithASentenceAndStartsNoCapture) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string failure;
        int capturesMade;
    };
    const Case cases[] = {
        {"no microphone", [&] { devices_->set({}, std::nullopt); }, "No microphone found.", 0},
        {"the capture cannot start", [&] { plan_.startError = "The microphone is busy."; },
         "Could not start audio test: The microphone is busy.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a working plan and one default microphone. The arrange step runs
        // after make(), so the fault appears under a controller that is already live.
        plan_ = {};
        devices_->set({testing::kMic}, testing::kMic.uid);
        capturesMade_ = 0;
        make();
        c.arrange();
        state_->runAudioSelfTest();
        EXPECT_EQ(state_->selfTestState(), SelfTestState::failed(c.failure));
        EXPECT_EQ(capturesMade_, c.capturesMade);
        // Pumping 300 ms checks that no leftover tick overwrites the failure.
        loop_.pumpFor(300ms);
        EXPECT_EQ(state_->selfTestState(), SelfTestState::failed(c.failure)) << "no tick ran on";
        // A capture that failed to start is still released, and only the captures that were made
        // are counted.
        EXPECT_EQ(fates_->released.load(), c.capturesMade);
        state_.reset();
    }
}

TEST_F(AudioSelfTestTest, ARecordingRefusesTheCheckAndAStartCancelsARunningOne) {
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    state_->recording().start();
    waitCapturing();
    state_->runAudioSelfTest();
    EXPECT_EQ(state_->selfTestState(),
              SelfTestState::failed("Stop the current recording before running the audio check."));
    // The refused check made no capture of its own.
    EXPECT_EQ(capturesMade_, 1) << "only the recording's capture";
    state_->recording().stop(RecordingSession::StopReason::user);
    waitIdle();

    // The recording's capture is stopped and released by now.
    ASSERT_TRUE(pumpUntil([&] { return fates_->released == 1; }, 3s));
    const int stoppedBefore = fates_->stopped;

    state_->runAudioSelfTest();
    ASSERT_EQ(state_->selfTestState().kind, Kind::running);
    EXPECT_EQ(capturesMade_, 2);
    // Starting a recording cancels the running check synchronously. The state is idle at once,
    // while the check's capture is released later.
    state_->recording().start();
    EXPECT_EQ(state_->selfTestState(), SelfTestState::idle());
    EXPECT_TRUE(pumpUntil([&] { return fates_->released == 2; }, 3s))
        << "the check's capture was not released";
    // At least one more stop is expected: the one for the check's capture.
    EXPECT_GE(fates_->stopped, stoppedBefore + 1);
    waitCapturing();
    state_->recording().stop(RecordingSession::StopReason::user);
    waitIdle();
}

TEST_F(AudioSelfTestTest, CancellingStopsARunningCheckButKeepsAResult) {
    make();
    state_->runAudioSelfTest();
    // 400 ms is far enough into the three-second check for it to be under way but not finished.
    loop_.pumpFor(400ms);
    ASSERT_EQ(state_->selfTestState().kind, Kind::running);
    state_->cancelAudioSelfTest();
    EXPECT_EQ(state_->selfTestState(), SelfTestState::idle());
    ASSERT_TRUE(pumpUntil([&] { return fates_->released == 1; }, 3s));
    EXPECT_EQ(fates_->stopped, 1);
    // No tick of the cancelled check comes back.
    loop_.pumpFor(300ms);
    EXPECT_EQ(state_->selfTestState(), SelfTestState::idle());

    // A new check after a cancelled one runs normally. runToEnd counts from the counters left
    // behind by the cancelled capture.
    runToEnd();
    const SelfTestState result = state_->selfTestState();
    ASSERT_EQ(result.kind, Kind::passed);
    // Cancelling only touches a running check; a finished result stays as it is.
    state_->cancelAudioSelfTest();
    EXPECT_EQ(state_->selfTestState(), result);
}

TEST_F(AudioSelfTestTest, DestroyingTheControllerDuringACheckStopsTheCapture) {
    make();
    state_->runAudioSelfTest();
    loop_.pumpFor(200ms);
    state_.reset();
    // After the controller is destroyed, the loop is pumped so the stop and the release it posted
    // can run.
    loop_.pumpFor(100ms);
    EXPECT_EQ(fates_->stopped, 1);
    EXPECT_EQ(fates_->released, 1);
}

TEST_F(AppStateTest, FinishingSetupCompletesItAndSkippingOnlySkipsIt) {
    make([](AppSettings& s) { s.setupCompleted = false; });
    // Skipping marks setup as skipped only. Completing it afterwards also clears the skipped mark.
    state_->preferences().markSetupSkipped();
    EXPECT_TRUE(state_->settings().setupSkipped);
    EXPECT_FALSE(state_->settings().setupCompleted);
    state_->completeSetup();
    EXPECT_TRUE(state_->settings().setupCompleted);
    EXPECT_FALSE(state_->settings().setupSkipped);
    // Both are in the settings file.
    const AppSettings stored = SettingsStore(settings_->path()).values();
    EXPECT_TRUE(stored.setupCompleted);
    EXPECT_FALSE(stored.setupSkipped);
}

// A preview controller is built from just a loop and a preview state, with no fixture services.
// Its check passes at once and schedules nothing on the loop.
TEST(AppStatePreviewSetupTest, APreviewCheckPassesAtOnceAndFinishingWritesNothing) {
    testing::PumpedMainLoop loop;
    AppState state(loop, AppState::PreviewState::setupNeeded);
    state.runAudioSelfTest();
    EXPECT_EQ(state.selfTestState(), SelfTestState::passed(true, true));
    EXPECT_EQ(loop.scheduledCount(), 0U);
    state.completeSetup();
    EXPECT_TRUE(state.settings().setupCompleted);
}

}  // namespace
}  // namespace quorel
