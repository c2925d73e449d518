/*
 * Drives the application controller with voice commands as the listener would hand them over, and
 * checks both what the recording does and what lands in the voice event log. Each test builds the
 * controller through the fixture's make, with a customize hook that points the log at the test's
 * own folder. Commands are then said with a host time slightly in the past, so a latency can be
 * measured. The log is read anew from disk on every check, and the main loop is pumped until an
 * expected count appears, so asynchronous outcomes have time to be written. The last test swaps in
 * a silent microphone, a scripted recogniser and downloads that always fail, to follow the
 * listener's own states.
 */
#include <gtest/gtest.h>

#include "controller/app_state.h"
#include "controller/app_state_fixture.h"
#include "core/voice/scripted_recognizer.h"
#include "core/voice/voice_event_log.h"
#include "support/log_in_temporary_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::AppStateTest;
using testing::kMic;
using Phase = AppState::Phase;
using Reason = RecordingSession::StopReason;
using Post = testing::RecordingNotifier::Post;
using Tone = Notifier::Tone;

// Registered at static initialisation so every test in this binary writes its logs into a
// temporary folder; the pointer is kept only so the call runs.
const auto* const logEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::LogInTemporaryFolder);

// Two projects whose names share a prefix, so the unclear start below can offer both; the last two
// fields are left empty.
const Project kAlfa{"p-alfa", "Alfa", {}, std::nullopt};
const Project kAlfas{"p-alfas", "Alfas", {}, std::nullopt};

// Shorthands for the commands the tests say: a start with a clear project, a start whose name
// matched both kAlfa and kAlfas, a start naming no project, and an assignment to a clear project.
VoiceCommand startWith(const Project& project) {
    return VoiceCommand::start(ProjectMatch::matched(project));
}
VoiceCommand startUnclear() {
    return VoiceCommand::start(ProjectMatch::unclear("alf", {kAlfa, kAlfas}));
}
VoiceCommand startPlain() {
    return VoiceCommand::start(ProjectMatch::none());
}
VoiceCommand assignTo(const Project& project) {
    return VoiceCommand::assign(ProjectMatch::matched(project));
}

// The controller with a voice event log in a folder of the test's own; commands are handed to it
// as the listener would, with the host time their speech ended.
class AppStateVoiceTest : public AppStateTest {
  protected:
    // customize_ is set before make is called so the services carry the log path. Meeting
    // detection is switched off for every test using this helper, and the caller's change runs
    // afterwards so it can still override any setting.
    void makeWithLog(const std::function<void(AppSettings&)>& change = {}) {
        customize_ = [this](AppServices& services) { services.voiceEventLog = logFile(); };
        make([&](AppSettings& s) {
            s.meetingDetectionMode = MeetingDetectionMode::off;
            if (change) change(s);
        });
    }

    // The log lives under the per-test root folder, so a test reads only the events it caused.
    fs::path logFile() const { return root_.path() / "voice" / "voice-events.jsonl"; }

    // Each call rereads the whole file. A failed read fails the test and yields an empty list, so
    // the caller's size checks fail too.
    std::vector<VoiceEvent> events() const {
        auto read = VoiceEventLog(logFile()).readAll();
        EXPECT_TRUE(read.ok());
        return read.ok() ? read.value() : std::vector<VoiceEvent>{};
    }
    // Keeps only command events, dropping listener state changes and any other kind, so counts
    // match the commands said.
    std::vector<VoiceEvent> commandEvents() const {
        std::vector<VoiceEvent> commands;
        for (const auto& event : events())
            if (event.kind == VoiceEvent::Kind::command) commands.push_back(event);
        return commands;
    }

    // Says `command` now (its speech ended a moment ago).
    void say(const VoiceCommand& command) {
        const std::uint64_t now = hostNow();
        // Back-dates the speech end by 1,000,000 ns (one millisecond), which is why a logged
        // latency is at least 1 ms. If the clock reads no more than that, now itself is used,
        // keeping the unsigned subtraction from wrapping.
        state_->voice().handle(command, now > 1'000'000 ? now - 1'000'000 : now);
    }

    // Monotonic time in nanoseconds: seconds times 1e9 plus the nanosecond part, so 5 s and 250 ns
    // gives 5,000,000,250.
    static std::uint64_t hostNow() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
               static_cast<std::uint64_t>(now.tv_nsec);
    }
};

TEST_F(AppStateVoiceTest, AStartCommandIsLoggedOnceAudioFlowsAndAStopOnceSaved) {
    makeWithLog();
    say(startWith(kAlfa));
    EXPECT_EQ(state_->recording().phase(), Phase::recording);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].source, RecordingSession::Source::voice);
    // Nothing is logged before the outcome is known.
    EXPECT_TRUE(commandEvents().empty());
    // The start event is written only once audio flows, so after the devices open the log is
    // polled rather than read once.
    waitCapturing();
    ASSERT_TRUE(pumpUntil([&] { return commandEvents().size() == 1; }));
    const VoiceEvent start = commandEvents()[0];
    EXPECT_EQ(start.command, "start");
    EXPECT_EQ(start.match, "matched");
    EXPECT_EQ(start.projectId, "p-alfa");
    EXPECT_EQ(start.action, "start");
    // The logged recording id must equal the running session's, tying the entry to the recording
    // that will be saved.
    EXPECT_EQ(start.recordingId, state_->recording().sessionId().value_or(""));
    ASSERT_TRUE(start.latencyMs);
    // At least 1 ms because say back-dates the speech end by one millisecond.
    EXPECT_GE(*start.latencyMs, 1);
    EXPECT_FALSE(start.reason);
    EXPECT_FALSE(start.scenario);
    EXPECT_EQ(notifier_.posts.back(), (Post{"Recording", "Alfa", Tone::started}));
    ASSERT_TRUE(state_->voice().lastAction());
    // lastAction refers to the logged event by its id, so the two can be matched.
    EXPECT_EQ(state_->voice().lastAction()->eventId, start.id);
    EXPECT_EQ(state_->voice().lastAction()->action, "start");

    // Kept before stopping, so the later check does not rely on the session id after the recording
    // is saved.
    const std::string id = state_->recording().sessionId().value_or("");
    say(VoiceCommand::stop());
    // The phase turns to stopping at once, but the stop event appears only after waitIdle, when
    // the recording has been saved.
    EXPECT_EQ(state_->recording().phase(), Phase::stopping);
    waitIdle();
    ASSERT_EQ(commandEvents().size(), 2u);
    const VoiceEvent stop = commandEvents()[1];
    EXPECT_EQ(stop.command, "stop");
    // A stop names no project, so no match is logged.
    EXPECT_FALSE(stop.match);
    EXPECT_EQ(stop.action, "stop");
    EXPECT_EQ(stop.recordingId, id);
    EXPECT_TRUE(stop.latencyMs);
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_EQ(finished_[0].manifest.projectId, "p-alfa");
    EXPECT_EQ(notifier_.posts.back().title, "Recording saved");
    EXPECT_EQ(notifier_.posts.back().tone, Tone::saved);
}

TEST_F(AppStateVoiceTest, AnUnclearProjectStartsUnassignedAndAsksWhichOneUntilAssigned) {
    makeWithLog();
    say(startUnclear());
    // An unclear match still starts recording; both candidates are offered in the order the
    // command listed them.
    ASSERT_TRUE(state_->recording().pendingChoice());
    EXPECT_EQ(*state_->recording().pendingChoice(), (std::vector<Project>{kAlfa, kAlfas}));
    waitCapturing();
    ASSERT_TRUE(pumpUntil([&] { return commandEvents().size() == 1; }));
    EXPECT_EQ(commandEvents()[0].match, "unclear");
    // No project is logged for an unclear match, and the recording runs unassigned until one is
    // chosen.
    EXPECT_FALSE(commandEvents()[0].projectId);
    EXPECT_EQ(notifier_.posts.back(),
              (Post{"Recording \u00b7 no project", "Which project? Choose it in the Quorel menu.",
                    Tone::alert}));

    // Assigning clears the pending choice and files the session at once. Its event is read without
    // pumping, so it is logged as soon as the command is handled.
    say(assignTo(kAlfas));
    EXPECT_FALSE(state_->recording().pendingChoice());
    EXPECT_EQ(state_->recording().currentProject(), kAlfas);
    EXPECT_EQ(notifier_.posts.back(), (Post{"Filed under Alfas", std::nullopt, Tone::started}));
    ASSERT_EQ(commandEvents().size(), 2u);
    EXPECT_EQ(commandEvents()[1].action, "assign");
    EXPECT_EQ(commandEvents()[1].projectId, "p-alfas");
    EXPECT_EQ(commandEvents()[1].recordingId, state_->recording().sessionId().value_or(""));
    EXPECT_TRUE(commandEvents()[1].latencyMs);

    // A project command with a name that is not clear asks again.
    say(VoiceCommand::assign(ProjectMatch::unclear("alf", {kAlfa, kAlfas})));
    EXPECT_TRUE(state_->recording().pendingChoice());
    EXPECT_EQ(notifier_.posts.back().title, "Which project?");
    // An unclear assignment is logged with the action choose and raises the question again.
    EXPECT_EQ(commandEvents().back().action, "choose");

    // Stopped by the user rather than by voice; the saved manifest still carries the project
    // assigned by voice.
    state_->recording().stop(Reason::user);
    waitIdle();
    EXPECT_FALSE(state_->recording().pendingChoice());
    EXPECT_EQ(finished_[0].manifest.projectId, "p-alfas");
}

TEST_F(AppStateVoiceTest, CommandsThatDoNotFitThePhaseAreIgnoredWithANotice) {
    // Trial mode with a named scenario, so every logged event can be checked for that scenario.
    makeWithLog([](AppSettings& s) {
        s.trialMode = true;
        s.trialScenario = "desk";
    });
    // Stop with nothing recording.
    say(VoiceCommand::stop());
    EXPECT_EQ(
        notifier_.posts.back(),
        (Post{"Not recording", "Say \u201cQuorel, prad\u0117k\u201d to start.", Tone::alert}));
    // Stop while the recording is still opening its devices.
    say(startWith(kAlfa));
    // The start was accepted but the devices are still opening, so the stop is refused as busy;
    // the phase check at the end shows it was not carried out later.
    say(VoiceCommand::stop());
    EXPECT_EQ(notifier_.posts.back(),
              (Post{"One moment", "Quorel is still starting or saving.", Tone::alert}));
    waitCapturing();
    // Start while recording with a project.
    say(startPlain());
    EXPECT_EQ(notifier_.posts.back(),
              (Post{"Already recording", "Filed under Alfa.", Tone::alert}));

    std::vector<std::pair<std::string, std::optional<std::string>>> outcomes;
    for (const auto& event : commandEvents()) {
        // action is dereferenced directly because each command event in this test carries one.
        outcomes.emplace_back(*event.action, event.reason);
        // Every event of a trial names its scenario.
        EXPECT_EQ(event.scenario, "desk");
    }
    // The start comes third though said second: its event waits for audio, while the busy stop was
    // logged at once.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"ignore", "not_recording"},
        {"ignore", "busy"},
        {"start", std::nullopt},
        {"ignore", "already_recording"},
    };
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(state_->recording().phase(), Phase::recording);
}

// An utterance the recogniser could not tell apart changes nothing: it is logged as ignored,
// not sure, and the user is told so; the terminal hears of it through the application's events.
TEST_F(AppStateVoiceTest, AnUnsureUtteranceDoesNothingButSaySo) {
    makeWithLog();
    int told = 0;
    // A copy of the current events gets the new handler and is set back, so the fixture's other
    // handlers stay in place.
    AppState::Events events = state_->events();
    events.voiceUnsure = [&told] { ++told; };
    state_->setEvents(std::move(events));
    // Called with the current time directly; no latency is checked for an unsure utterance.
    state_->voice().handleUnsure(hostNow());

    EXPECT_EQ(state_->recording().phase(), Phase::idle);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(notifier_.posts.back(),
              (Post{"Not sure what you said", "Please say the command again.", Tone::alert}));
    const std::vector<VoiceEvent> commands = commandEvents();
    ASSERT_EQ(commands.size(), 1u);
    // No command is logged because none was recognised; the reason not_sure tells this apart from
    // ignores caused by the phase.
    EXPECT_EQ(commands[0].command, std::nullopt);
    EXPECT_EQ(commands[0].action, "ignore");
    EXPECT_EQ(commands[0].reason, "not_sure");
}

TEST_F(AppStateVoiceTest, AFailedVoiceStartIsLoggedWithItsReasonAndNoLatency) {
    // Emptying the device list before make leaves no microphone, so the start fails before any
    // session opens.
    devices_->devices.clear();
    makeWithLog();
    say(startPlain());
    EXPECT_EQ(state_->recording().phase(), Phase::idle);
    ASSERT_EQ(commandEvents().size(), 1u);
    EXPECT_EQ(commandEvents()[0].action, "start");
    EXPECT_EQ(commandEvents()[0].reason, "no_microphone");
    // No latency because audio never flowed, and lastAction stays empty because nothing started.
    EXPECT_FALSE(commandEvents()[0].latencyMs);
    EXPECT_FALSE(state_->voice().lastAction());
    EXPECT_EQ(notifier_.posts.back().title, "Could not start recording");
}

TEST_F(AppStateVoiceTest, AVoiceStartWithoutAudioIsLoggedAsEndedBeforeAudio) {
    // The single audio plan yields no audio, so the recording starts, ends and is saved without
    // any.
    audioPlans_ = {false};
    makeWithLog();
    say(startPlain());
    waitIdle();
    ASSERT_EQ(commandEvents().size(), 1u);
    EXPECT_EQ(commandEvents()[0].reason, "ended_before_audio");
    EXPECT_FALSE(commandEvents()[0].latencyMs);
    ASSERT_EQ(finished_.size(), 1u);
    // Unlike a failed start, a recording did exist here, and the event carries the id from its
    // saved manifest.
    EXPECT_EQ(commandEvents()[0].recordingId, finished_[0].manifest.id);
    EXPECT_EQ(notifier_.posts.back().title, "Could not start recording");
}

// A microphone that opens and stays silent.
class SilentVoiceInput final : public VoiceInput {
  public:
    // A session that always reports itself running and never calls its handlers, so the listener
    // stays listening without hearing anything.
    class Open final : public Session {
      public:
        bool running() const override { return true; }
    };
    Expected<std::unique_ptr<Session>, VoiceInputFailure> open(
        const std::optional<std::string>& uid, Handlers) override {
        // Records each device uid asked for, so the test can check which microphone was opened and
        // how often.
        opened.push_back(uid);
        return std::unique_ptr<Session>(std::make_unique<Open>());
    }
    std::vector<std::optional<std::string>> opened;
};

// Every fetch fails with the same message, which the test then looks for in the model problem.
class NoDownloads final : public ModelDownloadTransport {
  public:
    std::optional<std::string> fetch(const Request&, ModelDownloadSink&,
                                     const std::stop_token&) override {
        return "the network is down";
    }
};

TEST_F(AppStateVoiceTest, TheVoiceSwitchStartsAndStopsTheListenerAndLogsItsStates) {
    NoDownloads transport;
    // A model store in the test folder with the published catalogue and a transport whose
    // downloads always fail.
    ModelStore models(root_.path() / "data", ModelCatalog::published(), transport);
    auto script = std::make_shared<testing::RecognizerScript>();
    testing::ScriptedLoader loader(script);
    SilentVoiceInput input;
    customize_ = [&](AppServices& services) {
        services.voiceEventLog = logFile();
        services.modelStore = &models;
        services.recognizerLoader = &loader;
        services.voiceInput = &input;
    };
    make([](AppSettings& s) {
        s.meetingDetectionMode = MeetingDetectionMode::off;
        s.voiceModel = VoiceModel::basic;
    });
    // The listener exists but stays off until listening is enabled.
    ASSERT_NE(state_->voice().listener(), nullptr);
    EXPECT_EQ(state_->voice().state(), VoiceListenerState::off());

    // Enabling loads the basic model through the scripted loader and opens the microphone; pumping
    // waits for the listening state.
    state_->voice().setListeningEnabled(true);
    ASSERT_TRUE(
        pumpUntil([&] { return state_->voice().state() == VoiceListenerState::listening(); }));
    EXPECT_EQ(input.opened, (std::vector<std::optional<std::string>>{kMic.uid}));

    // The turbo model is not downloaded: the listener says so instead of opening the microphone.
    state_->voice().selectModel(VoiceModel::turbo);
    EXPECT_EQ(state_->voice().state(), VoiceListenerState::modelMissing());
    // Still one: switching to a missing model does not open the microphone again.
    EXPECT_EQ(input.opened.size(), 1u);
    // Its download fails: the problem is shown and nothing downloads any more.
    state_->voice().downloadModel(VoiceModel::turbo);
    // Progress reads 0 as soon as the download is asked for, and clears once the fetch fails.
    EXPECT_EQ(state_->voice().modelDownload(), 0.0);
    ASSERT_TRUE(pumpUntil([&] { return !state_->voice().modelDownload().has_value(); }));
    ASSERT_TRUE(state_->voice().modelProblem());
    EXPECT_NE(state_->voice().modelProblem()->find("the network is down"), std::string::npos)
        << *state_->voice().modelProblem();

    state_->voice().setListeningEnabled(false);
    EXPECT_EQ(state_->voice().state(), VoiceListenerState::off());

    std::vector<std::string> logged;
    for (const auto& event : events()) {
        // Only listener state events appear because no command was said; outside trial mode none
        // names a scenario.
        EXPECT_EQ(event.kind, VoiceEvent::Kind::listenerState);
        EXPECT_FALSE(event.scenario);
        logged.push_back(event.listenerState.value_or("?"));
    }
    // The failed download logs no state of its own: after model_missing the next state is off.
    EXPECT_EQ(logged, (std::vector<std::string>{"loading", "listening", "model_missing", "off"}));
}

}  // namespace
}  // namespace quorel
