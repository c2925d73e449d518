/*
 * Drives VoiceCommands against a fake host that records each call as one line of text, a notifier
 * that keeps its posts, and a voice event log in a folder of the test's own. Each test sets the
 * host's phase, hands a command in through handle, then compares the calls, the notices and the
 * command events read back from the log. A start or stop is logged only once complete reports its
 * outcome, so tests call complete to settle one before going on. The host clock is a field the
 * test advances, so a logged latency is exactly the time the test added.
 */
#include "controller/voice_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/upload/archive_uploader_support.h"
#include "core/voice/voice_event_log.h"
#include "support/pumped_main_loop.h"
#include "test_folder.h"

namespace quorel {
namespace {

using Phase = RecorderPhase;
using Tone = Notifier::Tone;

// Two projects whose names share a prefix, so an unclear match can hold both and the offered
// choice lists them in order.
const Project kAlfa{"p-alfa", "Alfa", {}, std::nullopt};
const Project kAlfas{"p-alfas", "Alfas", {}, std::nullopt};

// The application as the voice commands see it: a phase the test sets, settings in memory, and
// a record of every call, each as one line ("start Alfa", "stop", "choose Alfa,Alfas", ...).
struct FakeHost {
    // Returned by both phase and policyPhase, so this one field decides what every command is
    // allowed to do.
    Phase phase = Phase::idle;
    // The phase a start leaves the recorder in (idle: the start failed).
    Phase phaseAfterStart = Phase::recording;
    // The only settings the host has: persist edits them in place and settings returns them, so a
    // test can read back what a setter wrote.
    AppSettings settings = AppSettings::defaults();
    std::vector<std::string> calls;
    std::vector<StateProperty> changes;
    // Counts persist calls, which lets a test prove that a setter given the value already stored
    // wrote nothing.
    int writes = 0;

    // Prints a missing project as "none", so a start without a project is recorded as "start
    // none".
    static std::string name(const std::optional<Project>& project) {
        return project ? project->name : "none";
    }

    // The callbacks capture this, so the FakeHost must outlive the VoiceCommands holding them; as
    // a fixture member declared before voice_, it is destroyed after it.
    VoiceCommands::Host host() {
        VoiceCommands::Host host;
        host.phase = [this] { return phase; };
        host.policyPhase = [this] { return phase; };
        // An id exists only while the phase is not idle, so recording and saving both count as
        // having a session.
        host.sessionId = [this] {
            return phase == Phase::idle ? std::nullopt : std::optional<std::string>("rec-1");
        };
        host.currentProject = [] { return std::optional(kAlfa); };
        host.settings = [this]() -> const AppSettings& { return settings; };
        // Runs the change on the in-memory settings and counts one write, whether or not the
        // change altered a value.
        host.persist = [this](const std::function<void(AppSettings&)>& change) {
            change(settings);
            ++writes;
        };
        host.selectedMic = [] { return std::optional<std::string>(); };
        // Moving to phaseAfterStart lets a test make a start fail: with phaseAfterStart set to
        // idle the recorder looks as if it never began.
        host.start = [this](const std::optional<Project>& project) {
            calls.push_back("start " + name(project));
            phase = phaseAfterStart;
        };
        // The phase is left as it is, so a test sees the stop only as a recorded call.
        host.stop = [this] { calls.push_back("stop"); };
        host.assign = [this](const std::optional<Project>& project) {
            calls.push_back("assign " + name(project));
        };
        // Appends each candidate name in the order given, e.g. {Alfa, Alfas} becomes "choose Alfa
        // Alfas".
        host.offerChoice = [this](const std::vector<Project>& candidates) {
            std::string line = "choose";
            for (const auto& project : candidates) line += " " + project.name;
            calls.push_back(line);
        };
        host.changed = [this](StateProperty property) { changes.push_back(property); };
        // These two notifications are accepted and dropped; state changes are checked through the
        // log and the changed callback instead.
        host.commandHeard = [](const VoiceCommand&, const VoiceAction&) {};
        host.stateChanged = [](const VoiceListenerState&) {};
        // Recorded as a call so a test can see that switching listening on reached the application
        // exactly once.
        host.listeningSwitched = [this] { calls.push_back("listening switched"); };
        return host;
    }
};

// The voice commands without a listener, logging to a folder of the test's own, with a host
// clock the test moves.
class VoiceCommandsTest : public ::testing::Test {
  protected:
    // Services are filled in before VoiceCommands is built; the clock lambda reads hostNanos_ on
    // every call, so later changes to the field are seen.
    VoiceCommandsTest() {
        VoiceCommands::Services services;
        services.eventLog = logFile();
        services.hostNanos = [this] { return hostNanos_; };
        services.notifier = &notifier_;
        voice_ = std::make_unique<VoiceCommands>(loop_, services, host_.host());
    }

    std::filesystem::path logFile() const { return folder_.path() / "voice-events.jsonl"; }

    // Reads the whole log back and keeps only command events, so listener-state entries are not
    // counted; a log that cannot be read, such as one not yet written, gives an empty list.
    std::vector<VoiceEvent> commandEvents() const {
        std::vector<VoiceEvent> commands;
        const auto read = VoiceEventLog(logFile()).readAll();
        if (!read.ok()) return commands;
        for (const auto& event : read.value())
            if (event.kind == VoiceEvent::Kind::command) commands.push_back(event);
        return commands;
    }

    // Hands `command` over as the listener would, its speech having ended now.
    void say(const VoiceCommand& command) { voice_->handle(command, hostNanos_); }

    testing::TestFolder folder_;
    testing::PumpedMainLoop loop_;
    testing::RecordingNotifier notifier_;
    FakeHost host_;
    // Starts at 5 s so the speech-end time handed to handle is a non-zero base for latencies.
    std::uint64_t hostNanos_ = 5'000'000'000ULL;
    // Declared last so it is destroyed first, while the loop, notifier and host it was given still
    // exist.
    std::unique_ptr<VoiceCommands> voice_;
};

TEST_F(VoiceCommandsTest, EachCommandCallsTheApplicationAsThePhaseAllows) {
    // Each case gives the phase and command, the host calls expected, the action logged at once if
    // any, and the notice title if any.
    struct Case {
        const char* what;
        Phase phase;
        VoiceCommand command;
        std::vector<std::string> calls;
        // The event logged at once (start and stop wait for their outcome), and the notice.
        std::optional<std::string> loggedAction;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases = {
        {"start with a project",
         Phase::idle,
         VoiceCommand::start(ProjectMatch::matched(kAlfa)),
         {"start Alfa"},
         std::nullopt,
         std::nullopt},
        {"plain start",
         Phase::idle,
         VoiceCommand::start(ProjectMatch::none()),
         {"start none"},
         std::nullopt,
         std::nullopt},
        {"start while recording",
         Phase::recording,
         VoiceCommand::start(ProjectMatch::none()),
         {},
         "ignore",
         "Already recording"},
        {"stop while recording",
         Phase::recording,
         VoiceCommand::stop(),
         {"stop"},
         std::nullopt,
         std::nullopt},
        {"stop while idle", Phase::idle, VoiceCommand::stop(), {}, "ignore", "Not recording"},
        {"stop while saving", Phase::stopping, VoiceCommand::stop(), {}, "ignore", "One moment"},
        {"project while recording",
         Phase::recording,
         VoiceCommand::assign(ProjectMatch::matched(kAlfa)),
         {"assign Alfa"},
         "assign",
         "Filed under Alfa"},
        {"unclear project while recording",
         Phase::recording,
         VoiceCommand::assign(ProjectMatch::unclear("alf", {kAlfa, kAlfas})),
         {"choose Alfa Alfas"},
         "choose",
         "Which project?"},
        {"project while idle",
         Phase::idle,
         VoiceCommand::assign(ProjectMatch::matched(kAlfa)),
         {},
         "ignore",
         "Not recording"},
    };
    // The cases share one fixture, so each clears the calls and posts, sets its phase and takes
    // the log size first, so only its own event is counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_.calls.clear();
        host_.phase = c.phase;
        notifier_.posts.clear();
        const std::size_t logged = commandEvents().size();

        say(c.command);

        EXPECT_EQ(host_.calls, c.calls);
        const auto events = commandEvents();
        if (c.loggedAction) {
            ASSERT_EQ(events.size(), logged + 1);
            EXPECT_EQ(events.back().action, c.loggedAction);
            // The logged command is recorded under the command's own name().
            EXPECT_EQ(events.back().command, std::string(c.command.name()));
        } else {
            EXPECT_EQ(events.size(), logged);
        }
        if (c.notice) {
            ASSERT_EQ(notifier_.posts.size(), 1u);
            EXPECT_EQ(notifier_.posts.front().title, *c.notice);
        } else {
            EXPECT_TRUE(notifier_.posts.empty());
        }
        // Settles any start or stop this case left pending, logging it with this reason, before
        // the next case takes its baseline count.
        voice_->complete(std::string("test_reset"));
    }
}

TEST_F(VoiceCommandsTest, AStartOrStopIsLoggedWhenItsOutcomeIsKnown) {
    // A start is pending and not yet logged, because whether a recording began is known only when
    // complete is called.
    say(VoiceCommand::start(ProjectMatch::matched(kAlfa)));
    EXPECT_TRUE(voice_->pendingStarts());
    EXPECT_FALSE(voice_->pendingStops());
    EXPECT_TRUE(commandEvents().empty());
    // Attaches this recording id to the pending start, so its event names it.
    voice_->setPendingRecording("rec-7");
    // Latency is the complete time minus the speech end given to handle: 5.25 s − 5 s = 250 ms.
    hostNanos_ += 250'000'000;
    voice_->complete(std::nullopt);

    auto events = commandEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, "start");
    EXPECT_EQ(events[0].projectId, kAlfa.id);
    EXPECT_EQ(events[0].recordingId, "rec-7");
    EXPECT_EQ(events[0].latencyMs, 250);
    EXPECT_EQ(events[0].reason, std::nullopt);
    ASSERT_TRUE(voice_->lastAction());
    // The last action points at the logged event through the event's id.
    EXPECT_EQ(voice_->lastAction()->eventId, events[0].id);
    EXPECT_FALSE(voice_->pendingStarts());

    // A stop that failed keeps its reason, has no latency and is not the last action done.
    say(VoiceCommand::stop());
    // A start that has completed is no longer pending; the stop now is.
    EXPECT_TRUE(voice_->pendingStops());
    voice_->complete(std::string("save_failed"));
    events = commandEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].action, "stop");
    EXPECT_EQ(events[1].reason, "save_failed");
    EXPECT_EQ(events[1].latencyMs, std::nullopt);
    // The failed stop did not replace it: the start is still the last action done.
    EXPECT_EQ(voice_->lastAction()->action, "start");

    // An outcome with nothing pending logs nothing.
    voice_->complete(std::nullopt);
    EXPECT_EQ(commandEvents().size(), 2u);
}

// An unclear start begins a recording with no project, then offers the candidates only if the
// phase after start is not idle.
TEST_F(VoiceCommandsTest, AnUnclearStartOffersTheProjectsOnlyWhenARecordingBegan) {
    const auto unclear = VoiceCommand::start(ProjectMatch::unclear("alf", {kAlfa, kAlfas}));
    say(unclear);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"start none", "choose Alfa Alfas"}));

    // Settles the pending start so the second attempt starts from a clean state.
    voice_->complete(std::string("test_reset"));
    host_.calls.clear();
    host_.phase = Phase::idle;
    // Makes this start fail by leaving the recorder idle, so no choice should be offered.
    host_.phaseAfterStart = Phase::idle;
    say(unclear);
    EXPECT_EQ(host_.calls, std::vector<std::string>{"start none"});
}

TEST_F(VoiceCommandsTest, SettingsAreWrittenOnlyWhenTheyChange) {
    // Every value passed below equals what is stored, so none of these calls may write or switch
    // listening.
    host_.settings.listeningEnabled = false;
    voice_->setListeningEnabled(false);
    voice_->selectModel(host_.settings.voiceModel);
    voice_->setTrialMode(host_.settings.trialMode);
    EXPECT_EQ(host_.writes, 0);
    EXPECT_TRUE(host_.calls.empty());

    // The first call changes the value, writes it and switches listening; the second repeats it
    // and does nothing.
    voice_->setListeningEnabled(true);
    voice_->setListeningEnabled(true);
    EXPECT_TRUE(host_.settings.listeningEnabled);
    EXPECT_EQ(host_.writes, 1);
    EXPECT_EQ(host_.calls, std::vector<std::string>{"listening switched"});

    // In a trial, every event carries the scenario.
    voice_->setTrialMode(true);
    voice_->setTrialScenario("kitchen");
    // Three writes in all: listening switched on, trial mode turned on, and the scenario set.
    EXPECT_EQ(host_.writes, 3);
    host_.phase = Phase::idle;
    // A stop while idle is ignored and logged at once, so the event exists without calling
    // complete.
    say(VoiceCommand::stop());
    const auto events = commandEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].scenario, "kitchen");
    EXPECT_EQ(voice_->lastAction()->scenario, "kitchen");
}

TEST_F(VoiceCommandsTest, AListenerStateIsLoggedAndAnnouncedOncePerChange) {
    // Two identical loading states in a row count as one change.
    voice_->listenerStateChanged(VoiceListenerState::loading());
    voice_->listenerStateChanged(VoiceListenerState::loading());
    voice_->listenerStateChanged(VoiceListenerState::listening());
    int stateChanges = 0;
    for (const auto property : host_.changes)
        if (property == StateProperty::voiceState) ++stateChanges;
    // Loading and then listening: two changes for three calls.
    EXPECT_EQ(stateChanges, 2);
    EXPECT_EQ(voice_->state(), VoiceListenerState::listening());

    const auto read = VoiceEventLog(logFile()).readAll();
    ASSERT_TRUE(read.ok());
    std::vector<std::string> states;
    for (const auto& event : read.value())
        if (event.listenerState) states.push_back(*event.listenerState);
    // The log holds one entry per change too: two states, not three.
    EXPECT_EQ(states.size(), 2u);
}

}  // namespace
}  // namespace quorel
