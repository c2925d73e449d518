/*
 * Exercises RecordingControl's rules against a fake host whose callbacks append one line for each
 * outward call, so each test compares the call sequence and the posted notices. Phases are forced
 * with showSample rather than reached by a real session. Because a start fails as soon as it
 * passes the phase check, a test can observe the whole failure path: the request, the failure
 * report, the voice outcome, the bumped request number and the error text. Finalising, the
 * shortcut toggle and the handling of a new project list are checked the same way.
 */
#include "controller/recording_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/upload/archive_uploader_support.h"
#include "support/pumped_main_loop.h"

// Recording control's own rules on a host that records what it is told, without a recordings
// folder, so a start that gets past the phase check fails at once. Recordings that really run
// are in app_state_test.cpp.

namespace quorel {
namespace {

using Phase = RecordingControl::Phase;
using Source = RecordingControl::Source;
using StopReason = RecordingControl::StopReason;

// host.microphone always hands out this fixed device, so the folder is the only thing a start can
// find missing, which is why the reason reported is no_folder.
const InputDevice kMic{7, "test_mic", "Test Microphone", 1};

// The application as recording control sees it: each call that reaches another feature is one
// line ("requested shortcut", "failed meeting", "voice - no_folder").
struct Application {
    AppSettings settings = AppSettings::defaults();
    std::vector<Project> projects;
    std::vector<std::string> calls;

    // Builds a fresh Host whose lambdas capture this, so the Application must outlive the
    // RecordingControl that holds the host. Callbacks whose effects no test observes do nothing or
    // return empty or false values.
    RecordingControl::Host host() {
        RecordingControl::Host host;
        host.settings = [this]() -> const AppSettings& { return settings; };
        host.changed = [](StateProperty) {};
        // Searches the list linearly by id; an unknown id gives nullopt.
        host.project = [this](const std::string& id) -> std::optional<Project> {
            for (const Project& project : projects) {
                if (project.id == id) return project;
            }
            return std::nullopt;
        };
        host.microphone = [] { return std::optional<InputDevice>(kMic); };
        host.requested = [this](Source source) {
            calls.push_back("requested " + std::string(RecordingSession::toString(source)));
        };
        host.began = [this](const std::optional<DetectedMeeting>&) { calls.push_back("began"); };
        host.failed = [this](Source source) {
            calls.push_back("failed " + std::string(RecordingSession::toString(source)));
        };
        host.stopping = [this](StopReason reason) {
            calls.push_back("stopping " + std::string(RecordingSession::toString(reason)));
        };
        host.captured = [](double) {};
        host.activeMeeting = [] { return std::optional<DetectedMeeting>(); };
        host.ended = [](Source) { return MeetingRecording::Ending{}; };
        host.handOver = [](const DetectedMeeting&) {};
        host.settle = [](const MeetingRecording::Ended&) { return false; };
        host.voiceStartWaits = [] { return false; };
        host.voiceStopWaits = [] { return false; };
        // A missing id prints "-" and a missing reason prints "ok", so "voice - no_folder" means
        // no recording id and the reason no_folder.
        host.voiceOutcome = [this](const std::optional<std::string>& id,
                                   const std::optional<std::string>& reason) {
            calls.push_back("voice " + id.value_or("-") + " " + reason.value_or("ok"));
        };
        host.audioSaved = [] {};
        host.saved = [] {};
        host.started = [](const std::string&, Source, const std::optional<DetectedMeeting>&) {};
        host.startFailed = [](const std::string&, const std::string&) {};
        host.finished = [](const std::filesystem::path&, const RecordingManifest&, bool) {};
        host.sleeping = [] {};
        host.woke = [] {};
        return host;
    }
};

class RecordingControlTest : public ::testing::Test {
  protected:
    // app_, notifier_ and loop_ are declared before control_, so they are built before the
    // constructor hands them to it and are destroyed after it.
    RecordingControlTest() : control_(loop_, {{}, {}, &notifier_, nullptr}, app_.host()) {}

    // Forces a phase with no session behind it by showing a sample. elapsed matters because a
    // recording at 0 seconds still counts as starting.
    void enter(Phase phase, double elapsed = 0) {
        RecordingControl::Sample sample;
        sample.phase = phase;
        sample.elapsed = elapsed;
        control_.showSample(sample);
    }

    Application app_;
    testing::RecordingNotifier notifier_;
    testing::PumpedMainLoop loop_;
    RecordingControl control_;
};

TEST_F(RecordingControlTest, OnlyAnIdleRecorderStartsAndEachPhaseTellsTheTrackerItsOwn) {
    struct Case {
        Phase phase;
        double elapsed;
        RecorderPhase told;
        bool starts;
    };
    const Case cases[] = {
        {Phase::idle, 0, RecorderPhase::idle, true},
        {Phase::starting, 0, RecorderPhase::starting, false},
        // A session before its first audio counts as still starting.
        {Phase::recording, 0, RecorderPhase::starting, false},
        {Phase::recording, 12, RecorderPhase::recording, false},
        {Phase::stopping, 12, RecorderPhase::stopping, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.phase) << " at " << c.elapsed);
        enter(c.phase, c.elapsed);
        EXPECT_EQ(control_.recorderPhase(), c.told);
        app_.calls.clear();
        // The request number counts only starts that get past the phase check; a refused start
        // leaves it unchanged.
        const auto number = control_.requestNumber();
        // This is a voice start with no project and no meeting; in any phase other than idle it
        // must do nothing at all.
        control_.start(std::nullopt, Source::voice, std::nullopt);
        if (c.starts) {
            // Without a folder the start fails at once, and every feature hears of it.
            EXPECT_EQ(app_.calls, (std::vector<std::string>{"requested voice", "failed voice",
                                                            "voice - no_folder"}));
            EXPECT_EQ(control_.requestNumber(), number + 1);
            EXPECT_EQ(control_.phase(), Phase::idle);
            EXPECT_EQ(control_.error(), "Cannot open the recordings folder.");
        } else {
            EXPECT_TRUE(app_.calls.empty());
            EXPECT_EQ(control_.requestNumber(), number);
            EXPECT_EQ(control_.phase(), c.phase);
        }
    }
}

TEST_F(RecordingControlTest, TheShortcutStartsWhenIdleAndOtherwiseAsksForAMoment) {
    struct Case {
        Phase phase;
        double elapsed;
        bool starts;
    };
    // A capturing recording would be stopped; these have no session, so only the others show.
    const Case cases[] = {
        {Phase::idle, 0, true},
        {Phase::starting, 0, false},
        {Phase::recording, 0, false},
        {Phase::stopping, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        enter(c.phase, c.elapsed);
        app_.calls.clear();
        notifier_.posts.clear();
        // When idle, the shortcut starts a recording and fails for lack of a folder; in the other
        // phases it posts a notice and calls nothing.
        control_.toggleFromShortcut();
        // Every phase posts at least one notice, so the test checks the title of the last post
        // rather than the number of posts.
        ASSERT_FALSE(notifier_.posts.empty());
        if (c.starts) {
            EXPECT_EQ(app_.calls.front(), "requested shortcut");
            // The shortcut's failed start is announced, unlike one from the menu.
            EXPECT_EQ(notifier_.posts.back().title, "Could not start recording");
        } else {
            EXPECT_TRUE(app_.calls.empty());
            EXPECT_EQ(notifier_.posts.back().title, "One moment");
        }
    }
}

TEST_F(RecordingControlTest, FinalisingCompletesAtOnceWhenNothingIsSavedYet) {
    int completed = 0;
    // When idle with nothing saved, the completion runs during the call itself, before finalize
    // returns, and no feature is told anything.
    control_.finalize(StopReason::systemSleep, std::chrono::seconds(5), [&] { ++completed; });
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(app_.calls.empty());

    // A start still in progress is given up as interrupted.
    enter(Phase::starting);
    // Finalising ends the pending start at once. The termination reason surfaces in the voice
    // outcome as app_terminating, and the failure names the manual source.
    control_.finalize(StopReason::appTerminating, std::chrono::seconds(5), [&] { ++completed; });
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(control_.phase(), Phase::idle);
    EXPECT_EQ(control_.error(), "Recording interrupted.");
    EXPECT_EQ(app_.calls, (std::vector<std::string>{"failed manual", "voice - app_terminating"}));
}

TEST_F(RecordingControlTest, ANextProjectMissingFromANewListIsForgotten) {
    const Project alfa{"p-alfa", "Alfa", {}, std::nullopt};
    const Project beta{"p-beta", "Beta", {}, std::nullopt};
    // A chosen project that is still in the new list is kept; once a list arrives without it, the
    // choice reverts to none.
    control_.setNextProjectId(alfa.id);
    control_.projectsChanged(ProjectCatalog({alfa, beta}));
    EXPECT_EQ(control_.nextProjectId(), alfa.id);
    control_.projectsChanged(ProjectCatalog({beta}));
    EXPECT_EQ(control_.nextProjectId(), std::nullopt);
}

}  // namespace
}  // namespace quorel
