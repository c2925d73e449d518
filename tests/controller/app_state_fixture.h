/*
 * Builds a controller on a pumped main loop where every outside service is a scripted fake shared
 * with the test. The constructor seeds the fake /proc and the microphone script. `make` first
 * stores settings, then wires AppServices to the fixture's members, applies `customize_`, creates
 * the AppState and installs events that append to `finished_` and `started_`. Tests then change
 * shared scripts such as `streams_` or `devices_` and pump the loop until a condition holds. The
 * destructor drops the controller before the members it points at are destroyed.
 */
#pragma once

// What the controller's tests share: a controller on a pumped main loop with scripted captures
// (real sessions writing real files), scripted microphones and meeting applications, a recording
// notifier, and stand-ins for the sleep watcher and the activity assertions. A test may swap in
// real services through `customize`.

#include <stdlib.h>
#include <time.h>

#include <mutex>

#include "controller/app_state.h"
#include "core/meeting_detection/meeting_catalog.h"
#include "core/upload/archive_uploader_support.h"
#include "meeting_monitor/fake_proc.h"
#include "meeting_monitor/proc_directory.h"
#include "meeting_monitor/scripted_audio_source.h"
#include "session/fast_session_settings.h"
#include "session/scripted_capture.h"
#include "support/pumped_main_loop.h"
#include "test_folder.h"

namespace quorel::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Passed to the process reader as the application's own PID.
constexpr std::int32_t kOwnPID = 4000;
const DetectedMeeting kZoom{"zoom", "Zoom", "zoom", DetectedMeeting::Kind::nativeApp};
const DetectedMeeting kTeams{"teams", "Microsoft Teams", "com.microsoft.teams",
                             DetectedMeeting::Kind::nativeApp};

// Microphones the test sets; the change handler is called when it changes them.
class ScriptedDevices final : public InputDeviceSource {
  public:
    // Shared through a shared_ptr between the fixture (`devices_`) and the source given to the
    // controller, so a test can change the microphones after the controller owns the source.
    struct Script {
        std::mutex mutex;
        std::vector<InputDevice> devices;
        std::optional<std::string> defaultUid;
        ChangeHandler handler;

        // The handler is copied under the lock and called after the lock is released. If it calls
        // inputDevices, which takes the same non-recursive mutex, it does not deadlock.
        void set(std::vector<InputDevice> next, std::optional<std::string> nextDefault) {
            ChangeHandler notify;
            {
                std::lock_guard lock(mutex);
                devices = std::move(next);
                defaultUid = std::move(nextDefault);
                notify = handler;
            }
            if (notify) notify();
        }
    };

    explicit ScriptedDevices(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    Expected<std::vector<InputDevice>, std::string> inputDevices() override {
        std::lock_guard lock(script_->mutex);
        return script_->devices;
    }
    Expected<std::optional<std::string>, std::string> defaultInputUid() override {
        std::lock_guard lock(script_->mutex);
        return script_->defaultUid;
    }
    void setChangeHandler(ChangeHandler handler) override {
        std::lock_guard lock(script_->mutex);
        script_->handler = std::move(handler);
    }

  private:
    std::shared_ptr<Script> script_;
};

// A project list server that never answers.
class SilentProjectServer final : public ProjectListTransport {
  public:
    // Returns an empty reply at once, so no project list is ever received.
    ProjectListReply fetch(const std::string&, std::string_view,
                           std::stop_token) const noexcept override {
        return {};
    }
};

// A sleep watcher the test drives.
class ScriptedSleepWatcher final : public SleepWatcher {
  public:
    // `sleep` and `wake` forward to the handlers stored here, so they are meant to follow `start`.
    void start(Handlers handlers) override { handlers_ = std::move(handlers); }
    // Each arming change is recorded in order.
    void setArmed(bool armed) override { armedChanges.push_back(armed); }
    void stop() override { ++stops; }

    void sleep(SleepCompletion done) { handlers_.willSleep(std::move(done)); }
    void wake() { handlers_.didWake(); }

    std::vector<bool> armedChanges;
    int stops = 0;

  private:
    Handlers handlers_;
};

// Holds the activities begun, by reason, until they end.
class CountingAssertions final : public ActivityAssertions {
  public:
    // Each live activity adds one entry to `held` and removes one when destroyed, so `held.size()`
    // is the number of activities currently begun.
    class Held final : public Activity {
      public:
        Held(CountingAssertions& owner, std::string reason) : owner_(owner) {
            owner_.held.push_back(std::move(reason));
        }
        ~Held() override { owner_.held.pop_back(); }

      private:
        CountingAssertions& owner_;
    };
    std::unique_ptr<Activity> begin(const std::string& reason) override {
        return std::make_unique<Held>(*this, reason);
    }
    std::vector<std::string> held;
};

const InputDevice kMic{7, "test_mic", "Test Microphone", 1};
const InputDevice kHeadset{8, "headset_mic", "Headset", 1};

class AppStateTest : public ::testing::Test {
  public:
    using Phase = AppState::Phase;
    using Reason = RecordingSession::StopReason;
    using Source = RecordingSession::Source;

  protected:
    // PID 100 runs Zoom's binary and PID 200 runs Teams; zoomInCall and teamsInCall give streams
    // to these PIDs. kMic starts as the only microphone and the default.
    AppStateTest() {
        proc_.add(100, 1, "/opt/zoom/zoom");
        proc_.add(200, 1, "/usr/bin/teams");
        devices_->devices = {kMic};
        devices_->defaultUid = kMic.uid;
        sessionSettings_ = fastSessionSettings();
    }

    // The controller goes first, and the loop then runs for 50 ms, while the members it used still
    // exist.
    ~AppStateTest() override {
        state_.reset();
        loop_.pumpFor(50ms);
    }

    // The controller with the given settings (stored first, as a user would have left them).
    void make(const std::function<void(AppSettings&)>& change = {},
              std::optional<double> autostartSeconds = std::nullopt) {
        // Setup is marked done and the stop grace set to 0.4 s before `change` runs, so a test can
        // override both.
        settings_ = std::make_unique<SettingsStore>(config_.path() / "settings.json");
        settings_->update([&](AppSettings& s) {
            s.setupCompleted = true;
            s.stopGraceSeconds = 0.4;
            if (change) change(s);
        });
        AppServices services;
        services.loop = &loop_;
        services.settings = settings_.get();
        services.recordingsRoot = [this]() -> Expected<fs::path, std::string> {
            return root_.path();
        };
        services.recoverUnfinished = [](const fs::path&) { return 0; };
        services.sessionEnvironment.settings = sessionSettings_;
        services.sessionEnvironment.freeSpace = [](const fs::path&) {
            return std::optional<std::int64_t>(100'000'000'000);
        };
        // Each capture copies `plan_` with the chosen microphone. It takes the next entry of
        // `audioPlans_` if any is left, and counts itself in `capturesMade_`.
        services.sessionEnvironment.makeCapture = [this](const InputDevice& mic) {
            ScriptedCapture::Plan plan = plan_;
            plan.mic = mic;
            if (!audioPlans_.empty()) {
                plan.deliversAudio = audioPlans_.front();
                audioPlans_.erase(audioPlans_.begin());
            }
            ++capturesMade_;
            return std::make_unique<ScriptedCapture>(plan, loop_);
        };
        // Monotonic time in nanoseconds: seconds × 1e9 + nanoseconds.
        services.hostNanos = [] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
                   static_cast<std::uint64_t>(now.tv_nsec);
        };
        services.devices = std::make_unique<ScriptedDevices>(devices_);
        services.makeProcessReader = [this] {
            return std::make_unique<AudioProcessReader>(
                std::make_unique<ScriptedAudioSource>(streams_),
                std::make_unique<ProcDirectory>(proc_.root()), kOwnPID);
        };
        // Short poll intervals and debounce durations let meeting detection settle within a test's
        // pumping.
        services.monitorOptions.timing = {20ms, 20ms};
        MeetingTracker::Config durations;
        durations.startDebounceSeconds = 0.2;
        durations.earlyJoinDebounceSeconds = 0.2;
        durations.candidateFlickerGraceSeconds = 0.1;
        durations.switchAbsentSeconds = 0.2;
        services.monitorOptions.trackerDurations = durations;
        // The factory returns no upload worker.
        services.makeUploadWorker = [](const std::string&, UploadWorker::Config,
                                       UploadWorker::Callbacks) { return nullptr; };
        services.apiKey = [] { return std::optional<std::string>("key"); };
        services.syncConfig.storedKey = [] { return std::optional<std::string>("key"); };
        services.syncConfig.storeKey = [](const std::string&) -> std::optional<std::string> {
            return std::nullopt;
        };
        services.projectTransport = std::make_unique<SilentProjectServer>();
        services.notifier = &notifier_;
        services.sleepWatcher = &sleep_;
        services.activityAssertions = &assertions_;
        services.autostartSeconds = autostartSeconds;
        services.quit = [this](int status) { quitStatus_ = status; };
        // Runs after every default is set, so a test can replace any service.
        if (customize_) customize_(services);
        state_ = std::make_unique<AppState>(std::move(services));
        AppState::Events events;
        events.recordingFinished = [this](const fs::path& folder, const RecordingManifest& manifest,
                                          bool removed) {
            finished_.push_back({folder, manifest, removed});
        };
        events.recordingStarted = [this](const std::string& id, Source source,
                                         const std::optional<DetectedMeeting>& meeting) {
            started_.push_back({id, source, meeting});
        };
        state_->setEvents(std::move(events));
    }

    // Pumps the loop until `done` returns true or the limit passes, and returns whether it
    // succeeded.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return loop_.pumpUntil(done, limit);
    }

    void waitCapturing() {
        ASSERT_TRUE(pumpUntil([&] { return state_->recording().isCapturing(); }))
            << "audio never flowed";
    }
    void waitIdle() {
        ASSERT_TRUE(pumpUntil([&] { return state_->recording().phase() == Phase::idle; }))
            << "never idle";
    }

    // A capturing and a playing stream from PID 100 make Zoom appear in a call; an empty list
    // removes every call.
    void zoomInCall() { streams_->set(std::vector{capturing(100, {}), playing(100, {})}); }
    void teamsInCall() { streams_->set(std::vector{capturing(200, {}), playing(200, {})}); }
    void nobodyInCall() { streams_->set(std::vector<AudioStream>{}); }

    std::vector<std::string> postTitles() const {
        std::vector<std::string> titles;
        for (const auto& post : notifier_.posts) titles.push_back(post.title);
        return titles;
    }

    struct Finished {
        fs::path folder;
        RecordingManifest manifest;
        bool removed = false;
    };
    struct Started {
        std::string id;
        Source source;
        std::optional<DetectedMeeting> meeting;
    };

    // Members are destroyed in reverse order, so the loop, the folders and the fakes that `state_`
    // points at, all declared before it, outlive the controller.
    PumpedMainLoop loop_;
    TestFolder root_;
    TestFolder config_;
    FakeProc proc_;
    std::shared_ptr<ScriptedAudioSource::Script> streams_ =
        std::make_shared<ScriptedAudioSource::Script>();
    std::shared_ptr<ScriptedDevices::Script> devices_ = std::make_shared<ScriptedDevices::Script>();
    ScriptedCapture::Plan plan_;
    // Per capture made, in order: whether it delivers audio (true once the list is used up).
    std::vector<bool> audioPlans_;
    int capturesMade_ = 0;
    RecordingSessionSettings sessionSettings_;
    RecordingNotifier notifier_;
    ScriptedSleepWatcher sleep_;
    CountingAssertions assertions_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<AppState> state_;
    std::vector<Finished> finished_;
    std::vector<Started> started_;
    std::optional<int> quitStatus_;
    // Changes the services before the controller is made.
    std::function<void(AppServices&)> customize_;
};

}  // namespace quorel::testing
