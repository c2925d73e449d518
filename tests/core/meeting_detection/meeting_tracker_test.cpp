/*
 * Drives MeetingTracker through scripted timelines of polls and checks the action each tick
 * returns against the expected one. Fixture processes are analysed by MeetingCatalog into
 * MeetingObservation readings. A Script collects ticks and controller operations in order, and the
 * parameterised test replays every Timeline against one fresh tracker built from the default
 * Config, so state carries from step to step. Times are seconds passed to tick, and the phase
 * argument tells the tracker what the recorder is doing at that moment. Separate tests cover
 * rebinding, prompt calls with no prompt shown, settings changes and the text of
 * MeetingAction::describe.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/meeting_detection/meeting_catalog.h"
#include "core/meeting_detection/meeting_tracker.h"

namespace quorel {

// Readable failure messages (found by argument-dependent lookup, so outside the unnamed namespace).
void PrintTo(const DetectedMeeting& m, std::ostream* os) {
    *os << m.appName << " [" << m.family << ", " << m.appID << "]";
}
// Lets gtest print an action through its describe text when an EXPECT_EQ on two actions fails.
void PrintTo(const MeetingAction& a, std::ostream* os) {
    *os << a.describe();
}

namespace {

using Mode = MeetingDetectionMode;
using Phase = RecorderPhase;
using Action = MeetingAction;
// Passed to MeetingCatalog::analyze as the own process id; every fixture process below uses a
// different pid.
constexpr std::int32_t kOwnPID = 1;

// Fills pid, app id and the input and output flags in that order, leaving the last field empty.
AudioProcessSnapshot proc(std::int32_t pid, std::string id, bool input, bool output) {
    return {pid, std::move(id), input, output, std::nullopt};
}

// Processes as the monitor reports them on Linux.
const AudioProcessSnapshot zoomCall = proc(100, "us.zoom.Zoom", true, true);
// Same pid and app id as zoomCall but with only output active, for timelines where the microphone
// is released while the app keeps playing.
const AudioProcessSnapshot zoomOutputOnly = proc(100, "us.zoom.Zoom", false, true);
const AudioProcessSnapshot teamsCall = proc(200, "teams-for-linux", true, true);
// Slack with only input active; slackCall below is the same process once output is added.
const AudioProcessSnapshot slackMic = proc(300, "com.slack.Slack", true, false);
const AudioProcessSnapshot slackCall = proc(300, "com.slack.Slack", true, true);
// Chrome fixtures; the timelines show that output-only use by this browser keeps a meeting active
// for a limited time, unlike zoomOutputOnly.
const AudioProcessSnapshot chromeCall = proc(400, "google-chrome", true, true);
const AudioProcessSnapshot chromeOutputOnly = proc(400, "google-chrome", false, true);

// Takes family, display name and kind from the catalogue rule and only the app id from the caller,
// so the expected meeting matches what analyze reports; the family must have a rule in the
// catalogue.
DetectedMeeting meeting(const std::string& family, const std::string& appID) {
    const auto* rule = MeetingCatalog::ruleForFamily(family);
    return {rule->family, rule->appName, appID, rule->kind};
}
// Expected meetings, with app ids matching the process fixtures above.
const DetectedMeeting zoom = meeting("zoom", "us.zoom.Zoom");
const DetectedMeeting teams = meeting("teams", "teams-for-linux");
const DetectedMeeting slack = meeting("slack", "com.slack.Slack");
const DetectedMeeting chrome = meeting("chrome", "google-chrome");

// A complete reading of these processes, analysed by the catalogue as the monitor does.
MeetingObservation seen(std::vector<AudioProcessSnapshot> processes) {
    // The false flag marks the reading as complete; seenWithErrors below passes true for a reading
    // with read errors.
    return MeetingObservation::snapshot(MeetingCatalog::analyze(processes, kOwnPID), false);
}
// A reading in which some processes could not be read.
MeetingObservation seenWithErrors(std::vector<AudioProcessSnapshot> processes) {
    return MeetingObservation::snapshot(MeetingCatalog::analyze(processes, kOwnPID), true);
}
// A complete reading with no processes counts as confirmed absence and runs the grace and end
// timers, while unreadable has no list at all and restarts those timers, as the later timelines
// show.
const MeetingObservation nothing = seen({});
const MeetingObservation unreadable = MeetingObservation::unavailable();

// One line of a timeline: a tick with its expected action, or an operation on the tracker
// (a call the controller makes, or checks of the tracker's state).
struct Step {
    // Tick time in seconds; operation steps leave it at 0 and it is not used for them.
    double t = 0;
    // Present for ticks and empty for operations; the test body branches on this.
    std::optional<MeetingObservation> observation;
    Phase phase = Phase::idle;
    // Action the tick must return; operation steps leave it as none.
    Action expected;
    std::string label;
    // Runs against the same tracker between ticks, either a call the controller makes or a state
    // check.
    std::function<void(MeetingTracker&)> operation;
};

// Builder whose methods return *this so a timeline reads as one chain; steps run in the order they
// were added.
class Script {
  public:
    // One tick at `t`.
    Script& at(double t, const MeetingObservation& o, Phase phase, Action want = Action::none()) {
        steps.push_back({t, o, phase, std::move(want), {}, {}});
        return *this;
    }
    // Ticks at from, from + every, ... up to and including `to`, each expected to give none.
    Script& quiet(double from, double to, const MeetingObservation& o, Phase phase,
                  double every = 1.0) {
        // The 1e-9 slack keeps the last tick when repeated addition of a fractional step lands
        // just above to. With whole steps, quiet(0, 4, o, p, 2.0) gives ticks 0, 2 and 4, and
        // quiet(11, 1000, o, p, 7.0) ends at 998.
        for (double t = from; t <= to + 1e-9; t += every) at(t, o, phase);
        return *this;
    }
    // An operation step has no observation, which is how the test body tells it from a tick; its
    // time, phase and action are placeholders.
    Script& then(std::string label, std::function<void(MeetingTracker&)> operation) {
        steps.push_back(
            {0, std::nullopt, Phase::idle, Action::none(), std::move(label), std::move(operation)});
        return *this;
    }
    std::vector<Step> steps;
};

// One parameter of the suite: the mode and auto-stop flag the tracker is built with, and the
// script to replay.
struct Timeline {
    std::string name;
    Mode mode;
    bool autoStopEnabled;
    Script script;
};

// Prints only the name when gtest shows a parameter.
void PrintTo(const Timeline& t, std::ostream* os) {
    *os << t.name;
}

class MeetingTrackerTimeline : public ::testing::TestWithParam<Timeline> {};

TEST_P(MeetingTrackerTimeline, GivesTheScriptedActions) {
    const auto& timeline = GetParam();
    MeetingTracker::Config config;  // 5, 8, 2.5, stop grace 20, switch 6
    // A fresh tracker per timeline, so no state leaks between parameters.
    MeetingTracker tracker(timeline.mode, timeline.autoStopEnabled, config);
    // All steps share this tracker, so every expectation depends on all the ticks and operations
    // before it.
    for (const auto& step : timeline.script.steps) {
        if (step.observation) {
            // Labels any failure with the tick's time and phase.
            SCOPED_TRACE("t=" + std::to_string(step.t) +
                         " phase=" + std::string(toString(step.phase)));
            const Action got = tracker.tick(*step.observation, step.t, step.phase);
            // EXPECT rather than ASSERT lets the remaining steps run after a mismatch, so one
            // failure still shows how the rest of the timeline goes.
            EXPECT_EQ(got, step.expected);
        } else {
            SCOPED_TRACE(step.label);
            // Operation steps return nothing; their own EXPECTs report failures under the step's
            // label.
            step.operation(tracker);
        }
    }
}

// Checks the tracker's visible state.
std::function<void(MeetingTracker&)> expectState(std::optional<DetectedMeeting> active, bool bound,
                                                 bool prompt,
                                                 std::optional<std::string> suppressed) {
    // Captures the expected values by copy so the check can run later, when the script reaches it.
    // An empty optional for active or suppressed expects no meeting or no suppressed family.
    return [=](MeetingTracker& t) {
        EXPECT_EQ(t.activeMeeting(), active);
        EXPECT_EQ(t.recordingBoundToMeeting(), bound);
        EXPECT_EQ(t.promptVisible(), prompt);
        EXPECT_EQ(t.suppressedFamily(), suppressed);
    };
}

// Zoom auto-started at t = 5 and recording until `until`.
Script zoomRecordingUntil(double until) {
    // Ticks 0 to 4 return none while the debounce runs and 5 gives autoStart. From 6 the phase is
    // recording, as the controller would report after starting, with Zoom still seen.
    Script s;
    s.quiet(0, 4, seen({zoomCall}), Phase::idle)
        .at(5, seen({zoomCall}), Phase::idle, Action::autoStart(zoom))
        .quiet(6, until, seen({zoomCall}), Phase::recording);
    return s;
}

std::vector<Timeline> timelines() {
    std::vector<Timeline> all;
    // Short names for the two phases used most.
    const auto rec = Phase::recording;
    const auto idle = Phase::idle;

    // Start debounce.
    all.push_back(
        {"zoom_starts_after_five_seconds", Mode::automatic, true,
         Script(zoomRecordingUntil(20)).then("bound", expectState(zoom, true, false, {}))});
    // Polling every 2 s gives ticks 0, 2 and 4; at 4 only 4 s have passed, so the start comes at
    // 6, the first tick at or past 5 s from first sight.
    all.push_back({"zoom_starts_at_first_poll_after_debounce", Mode::automatic, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle, 2.0)
                       .at(6, seen({zoomCall}), idle, Action::autoStart(zoom))});
    // Chrome and Zoom are seen together from 0, and Zoom is started at 5 with no extra wait caused
    // by Chrome.
    all.push_back({"higher_priority_wins_at_once", Mode::automatic, true,
                   Script()
                       .quiet(0, 4, seen({chromeCall, zoomCall}), idle)
                       .at(5, seen({chromeCall, zoomCall}), idle, Action::autoStart(zoom))});
    // Slack with only the microphone would need 8 s. Zoom appearing at 3 becomes the target, and
    // its 5 s debounce runs from 3, giving a start at 8 = 3 + 5.
    all.push_back({"new_target_restarts_the_debounce", Mode::automatic, true,
                   Script()
                       .quiet(0, 2, seen({slackMic}), idle)
                       .quiet(3, 7, seen({slackMic, zoomCall}), idle)
                       .at(8, seen({slackMic, zoomCall}), idle, Action::autoStart(zoom))});

    // Early join.
    all.push_back({"slack_microphone_only_starts_after_eight_seconds", Mode::automatic, true,
                   Script()
                       .quiet(0, 7, seen({slackMic}), idle)
                       .at(8, seen({slackMic}), idle, Action::autoStart(slack))});
    // Slack is first seen at 0 with only the microphone. Gaining output at 3 moves it to the 5 s
    // debounce, still counted from 0, so the start comes at 5 rather than at 8 or at 3 + 5.
    all.push_back({"slack_gaining_output_uses_short_debounce_from_first_start", Mode::automatic,
                   true,
                   Script()
                       .quiet(0, 2, seen({slackMic}), idle)
                       .quiet(3, 4, seen({slackCall}), idle)
                       .at(5, seen({slackCall}), idle, Action::autoStart(slack))});

    // Flicker grace.
    all.push_back({"two_second_absence_keeps_start_time", Mode::automatic, true,
                   Script()
                       .quiet(0, 1, seen({zoomCall}), idle)
                       .quiet(2, 3, nothing, idle)
                       .at(4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::autoStart(zoom))});
    // Absence is timed from the first tick without Zoom, at 2. At 4 that is 2 s, within the 2.5 s
    // grace, so the candidate stays; at 5 it is 3 s and the candidate goes. Zoom seen again from 6
    // then starts at 11 = 6 + 5.
    all.push_back(
        {"three_second_absence_forgets_candidate", Mode::automatic, true,
         Script()
             .quiet(0, 1, seen({zoomCall}), idle)
             .quiet(2, 4, nothing, idle)
             .then("kept within grace",
                   [](MeetingTracker& t) { EXPECT_EQ(t.candidateMeeting(), zoom); })
             .at(5, nothing, idle)
             .then("forgotten",
                   [](MeetingTracker& t) { EXPECT_EQ(t.candidateMeeting(), std::nullopt); })
             .quiet(6, 10, seen({zoomCall}), idle)
             .at(11, seen({zoomCall}), idle, Action::autoStart(zoom))});
    // The grace is inclusive: an absence of exactly 2.5 s is still a flicker.
    all.push_back(
        {"absence_of_exactly_the_grace_keeps_candidate", Mode::automatic, true,
         Script()
             .quiet(0, 1, seen({zoomCall}), idle)
             .at(2, nothing, idle)
             .at(4.5, nothing, idle)
             .then("kept", [](MeetingTracker& t) { EXPECT_EQ(t.candidateMeeting(), zoom); })
             .at(4.6, nothing, idle)
             .then("forgotten",
                   [](MeetingTracker& t) { EXPECT_EQ(t.candidateMeeting(), std::nullopt); })});
    // Zoom returns at 4.5, exactly 2.5 s after the absence began at 2, so the start time of 0 is
    // kept and the start still comes at 5.
    all.push_back({"return_after_exactly_the_grace_keeps_start_time", Mode::automatic, true,
                   Script()
                       .quiet(0, 1, seen({zoomCall}), idle)
                       .at(2, nothing, idle)
                       .at(4.5, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::autoStart(zoom))});
    // Zoom is absent from 1 and back at 4, 3 s later, which is past the grace. The debounce
    // therefore restarts at 4 and the start comes at 9.
    all.push_back({"return_after_long_absence_restarts_debounce", Mode::automatic, true,
                   Script()
                       .at(0, seen({zoomCall}), idle)
                       .at(1, nothing, idle)
                       .quiet(4, 8, seen({zoomCall}), idle)
                       .at(9, seen({zoomCall}), idle, Action::autoStart(zoom))});

    // Prompt mode.
    all.push_back({"prompt_accepted_binds_and_later_stops", Mode::prompt, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::promptStart(zoom))
                       .then("prompt shown", expectState(zoom, false, true, {}))
                       .then("accept",
                             [](MeetingTracker& t) {
                                 // Accepting the shown prompt returns its meeting and binds the
                                 // recording; a second call finds no prompt and returns nothing.
                                 // After that, with Zoom gone from 11, the 20 s stop grace ends
                                 // the meeting at 31 with autoStop.
                                 EXPECT_EQ(t.acceptPrompt(), zoom);
                                 EXPECT_EQ(t.acceptPrompt(), std::nullopt);  // only once
                             })
                       .then("bound", expectState(zoom, true, false, {}))
                       .quiet(6, 10, seen({zoomCall}), Phase::starting)
                       .quiet(11, 30, nothing, rec)
                       .at(31, nothing, rec, Action::autoStop(zoom))
                       .then("idle", expectState({}, false, false, {}))});
    // Dismissing keeps Zoom as the active meeting but suppresses its family, so ticks stay silent.
    // The 10 s gap from 20 to 29 is shorter than the 20 s stop grace, so the meeting goes on.
    // Absence from 40 reaches 20 s at 60, which ends it and lifts the suppression, and a new
    // sighting at 70 prompts again at 75.
    all.push_back({"prompt_dismissed_suppresses_until_meeting_ends", Mode::prompt, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::promptStart(zoom))
                       .then("dismiss", [](MeetingTracker& t) { t.dismissPrompt(); })
                       .then("followed silently", expectState(zoom, false, false, "zoom"))
                       .quiet(6, 19, seen({zoomCall}), idle)
                       // A pause shorter than the stop grace is the same meeting.
                       .quiet(20, 29, nothing, idle)
                       .quiet(30, 39, seen({zoomCall}), idle)
                       .quiet(40, 59, nothing, idle)
                       .at(60, nothing, idle)
                       .then("ended, suppression lifted", expectState({}, false, false, {}))
                       .quiet(70, 74, seen({zoomCall}), idle)
                       .at(75, seen({zoomCall}), idle, Action::promptStart(zoom))});
    // With Zoom gone from 6, the meeting ends at 26 = 6 + 20, and the tracker withdraws the
    // unanswered prompt with clearPrompt.
    all.push_back({"prompt_withdrawn_when_meeting_ends", Mode::prompt, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::promptStart(zoom))
                       .quiet(6, 25, nothing, idle)
                       .at(26, nothing, idle, Action::clearPrompt())
                       .then("accept too late", [](MeetingTracker& t) {
                           // Once withdrawn, the prompt can no longer be accepted.
                           EXPECT_EQ(t.acceptPrompt(), std::nullopt);
                       })});
    // After prompt mode returns, Zoom seen from 7 prompts at 12. Switching off while that prompt
    // is visible makes the next tick, 13, return clearPrompt, and the ticks after it stay none
    // while the state stays empty.
    all.push_back(
        {"mode_off_withdraws_prompt_once_and_forgets", Mode::prompt, true,
         Script()
             .quiet(0, 4, seen({zoomCall}), idle)
             .at(5, seen({zoomCall}), idle, Action::promptStart(zoom))
             .then("dismiss and switch off",
                   [](MeetingTracker& t) {
                       t.dismissPrompt();
                       // Turning the mode off also clears the active meeting and the suppression,
                       // as the state check after tick 6 shows.
                       t.setMode(Mode::off);
                   })
             .at(6, seen({zoomCall}), idle)  // prompt already hidden by dismiss
             .then("everything forgotten", expectState({}, false, false, {}))
             .then("prompt mode again", [](MeetingTracker& t) { t.setMode(Mode::prompt); })
             .quiet(7, 11, seen({zoomCall}), idle)
             .at(12, seen({zoomCall}), idle, Action::promptStart(zoom))
             .then("off", [](MeetingTracker& t) { t.setMode(Mode::off); })
             .at(13, seen({zoomCall}), idle, Action::clearPrompt())
             .quiet(14, 30, seen({zoomCall}), idle)
             .then("reset", expectState({}, false, false, {}))});

    // Output-only sustain.
    all.push_back({"browser_output_only_counts_ninety_seconds_then_stop_grace", Mode::automatic,
                   true,
                   Script()
                       .quiet(0, 4, seen({chromeCall}), idle)
                       .at(5, seen({chromeCall}), idle, Action::autoStart(chrome))
                       .quiet(6, 9, seen({chromeCall}), rec)
                       .quiet(10, 99, seen({chromeOutputOnly}), rec)
                       .then("still active", expectState(chrome, true, false, {}))
                       .quiet(100, 119, seen({chromeOutputOnly}), rec)
                       .at(120, seen({chromeOutputOnly}), rec, Action::autoStop(chrome))});
    // In the previous timeline Chrome is output-only from 10; that use keeps the meeting active
    // for 90 s, to 100, and the 20 s stop grace then stops it at 120. Here the microphone returns
    // at 91, which restarts that 90 s count.
    all.push_back({"microphone_back_resets_output_only_time", Mode::automatic, true,
                   Script()
                       .quiet(0, 4, seen({chromeCall}), idle)
                       .at(5, seen({chromeCall}), idle, Action::autoStart(chrome))
                       .quiet(10, 90, seen({chromeOutputOnly}), rec)
                       .at(91, seen({chromeCall}), rec)
                       // Output-only again from 92: inactive from 182, ended 20 s later.
                       .quiet(92, 201, seen({chromeOutputOnly}), rec)
                       .at(202, seen({chromeOutputOnly}), rec, Action::autoStop(chrome))});
    // Zoom without input, polled every 7 s up to 998, never ends the meeting, unlike Chrome's 90 s
    // output-only limit.
    all.push_back({"native_output_only_has_no_limit", Mode::automatic, true,
                   Script(zoomRecordingUntil(10))
                       .quiet(11, 1000, seen({zoomOutputOnly}), rec, 7.0)
                       .then("still active", expectState(zoom, true, false, {}))});

    // Ending.
    all.push_back({"meeting_end_stops_after_grace", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .quiet(10, 29, nothing, rec)
                       .at(30, nothing, rec, Action::autoStop(zoom))
                       .then("idle", expectState({}, false, false, {}))});
    // In the previous timeline Zoom's absence from 10 ends the meeting at 30 and the bound
    // recording is stopped. Here the recorder is still starting, so the meeting is forgotten and
    // no stop action is returned.
    all.push_back({"bound_meeting_ending_while_starting_is_forgotten", Mode::automatic, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::autoStart(zoom))
                       .quiet(6, 9, seen({zoomCall}), Phase::starting)
                       .quiet(10, 30, nothing, Phase::starting)
                       .then("forgotten", expectState({}, false, false, {}))});
    // With auto-stop disabled at construction, the end of the meeting only clears it.
    all.push_back({"auto_stop_not_allowed_forgets_silently", Mode::automatic, false,
                   Script(zoomRecordingUntil(9))
                       .quiet(10, 40, nothing, rec)
                       .then("forgotten", expectState({}, false, false, {}))});
    // cancelAutoStop leaves the meeting followed, but its end no longer stops the recording.
    all.push_back({"cancelled_auto_stop_does_not_stop", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .then("cancel", [](MeetingTracker& t) { t.cancelAutoStop(); })
                       .quiet(10, 40, nothing, rec)
                       .then("forgotten", expectState({}, false, false, {}))});
    // An idle phase while bound drops the binding but keeps Zoom active. Its later end, even with
    // the phase back at recording, gives no stop because nothing is bound.
    all.push_back({"idle_recorder_unbinds", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .at(10, seen({zoomCall}), idle)
                       .then("unbound", expectState(zoom, false, false, {}))
                       .quiet(11, 40, nothing, rec)
                       .then("forgotten", expectState({}, false, false, {}))});
    // Zoom first seen while the recorder is already recording is followed but not bound. Going
    // idle at 6 does not start it afterwards, though Zoom is still seen.
    all.push_back({"busy_recorder_follows_meeting_silently", Mode::automatic, true,
                   Script()
                       .quiet(0, 5, seen({zoomCall}), rec)
                       .then("followed", expectState(zoom, false, false, {}))
                       .quiet(6, 20, seen({zoomCall}), idle)});

    // Read errors and unreadable lists.
    all.push_back({"incomplete_readings_do_not_end_meeting", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .quiet(10, 100, seenWithErrors({}), rec)
                       .then("still bound", expectState(zoom, true, false, {}))
                       .quiet(101, 120, nothing, rec)
                       .at(121, nothing, rec, Action::autoStop(zoom))});
    // In the previous timeline, readings with errors from 10 to 100 neither end the meeting nor
    // count toward its end: the stop comes 20 s after the first complete empty reading, 101 + 20 =
    // 121. Here an incomplete reading at 95 restarts Chrome's output-only count from 96, so the
    // meeting goes inactive at 186 and stops at 206.
    all.push_back({"incomplete_reading_keeps_output_only_active", Mode::automatic, true,
                   Script()
                       .quiet(0, 4, seen({chromeCall}), idle)
                       .at(5, seen({chromeCall}), idle, Action::autoStart(chrome))
                       .quiet(10, 94, seen({chromeOutputOnly}), rec)
                       .at(95, seenWithErrors({chromeOutputOnly}), rec)
                       // The output-only time starts again at 96.
                       .quiet(96, 205, seen({chromeOutputOnly}), rec)
                       .at(206, seen({chromeOutputOnly}), rec, Action::autoStop(chrome))});
    // The unreadable tick at 25 restarts the end timer. It runs again from the next empty reading
    // at 26, so the stop comes at 46 = 26 + 20 instead of 30.
    all.push_back({"unavailable_keeps_meeting_and_restarts_timers", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .quiet(10, 24, nothing, rec)
                       .at(25, unreadable, rec)
                       .then("kept", expectState(zoom, true, false, {}))
                       .quiet(26, 45, nothing, rec)
                       .at(46, nothing, rec, Action::autoStop(zoom))});
    // Zoom seen from 0 would start at 5, but the unreadable tick at 4 restarts the candidate. Seen
    // again from 5, it starts at 10.
    all.push_back({"unavailable_restarts_candidate", Mode::automatic, true,
                   Script()
                       .quiet(0, 3, seen({zoomCall}), idle)
                       .at(4, unreadable, idle)
                       .quiet(5, 9, seen({zoomCall}), idle)
                       .at(10, seen({zoomCall}), idle, Action::autoStart(zoom))});

    // Switching.
    all.push_back({"switch_from_zoom_to_teams", Mode::automatic, true,
                   Script(zoomRecordingUntil(19))
                       .quiet(20, 25, seen({teamsCall}), rec)
                       .at(26, seen({teamsCall}), rec, Action::switchMeeting(zoom, teams))
                       .then("follows teams", expectState(teams, true, false, {}))});
    // In the previous timeline Teams replaces Zoom at 20, and the switch comes at 26, 6 s after
    // Zoom vanished. Here Teams only appears at 23, so its own 5 s debounce ends at 28, later than
    // the 26 that the switch delay alone would give.
    all.push_back({"switch_waits_for_candidate_debounce", Mode::automatic, true,
                   Script(zoomRecordingUntil(19))
                       .quiet(20, 22, nothing, rec)
                       .quiet(23, 27, seen({teamsCall}), rec)
                       .at(28, seen({teamsCall}), rec, Action::switchMeeting(zoom, teams))});
    // Without auto-stop, the tracker moves to Teams at the same point but returns no switch
    // action.
    all.push_back({"switch_without_auto_stop_follows_silently", Mode::automatic, false,
                   Script(zoomRecordingUntil(19))
                       .quiet(20, 26, seen({teamsCall}), rec)
                       .then("follows teams", expectState(teams, true, false, {}))});
    // A prompt-mode meeting that was accepted and is recording also moves to Teams without
    // returning any action.
    all.push_back({"switch_in_prompt_mode_while_recording_is_silent", Mode::prompt, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::promptStart(zoom))
                       .then("accept", [](MeetingTracker& t) { (void)t.acceptPrompt(); })
                       .quiet(6, 19, seen({zoomCall}), rec)
                       .quiet(20, 26, seen({teamsCall}), rec)
                       .then("follows teams", expectState(teams, true, false, {}))});
    // With the recorder idle and Zoom's family suppressed by dismissal, Teams replacing Zoom is
    // treated as a new meeting: it is prompted at 26 and the suppression is cleared.
    all.push_back({"switch_while_idle_offers_new_meeting", Mode::prompt, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::promptStart(zoom))
                       .then("dismiss", [](MeetingTracker& t) { t.dismissPrompt(); })
                       .quiet(6, 19, seen({zoomCall}), idle)
                       .quiet(20, 25, seen({teamsCall}), idle)
                       .at(26, seen({teamsCall}), idle, Action::promptStart(teams))
                       .then("suppression cleared", expectState(teams, false, true, {}))});
    // Zoom first seen while the recorder is stopping is followed but not started. Once Teams takes
    // over from 20, idle automatic mode starts it at 26.
    all.push_back({"switch_while_idle_starts_new_meeting", Mode::automatic, true,
                   Script()
                       .quiet(0, 5, seen({zoomCall}), Phase::stopping)
                       .quiet(6, 19, seen({zoomCall}), idle)
                       .quiet(20, 25, seen({teamsCall}), idle)
                       .at(26, seen({teamsCall}), idle, Action::autoStart(teams))
                       .then("bound", expectState(teams, true, false, {}))});
    // Zoom seen again at 24 drops Teams as switch candidate, and with both present up to 60 no
    // switch happens.
    all.push_back(
        {"activity_back_forgets_switch_candidate", Mode::automatic, true,
         Script(zoomRecordingUntil(19))
             .quiet(20, 23, seen({teamsCall}), rec)
             .at(24, seen({zoomCall, teamsCall}), rec)
             .then("no switch candidate",
                   [](MeetingTracker& t) { EXPECT_EQ(t.switchCandidate(), std::nullopt); })
             .quiet(25, 60, seen({zoomCall, teamsCall}), rec)});

    // The controller's reports.
    all.push_back({"hand_stop_suppresses_until_meeting_ends", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .then("user stops", [](MeetingTracker& t) { t.userStoppedRecording(); })
                       .then("suppressed", expectState(zoom, false, false, "zoom"))
                       .quiet(10, 30, seen({zoomCall}), idle)
                       .quiet(31, 50, nothing, idle)
                       .at(51, nothing, idle)
                       .then("lifted", expectState({}, false, false, {}))
                       .quiet(60, 64, seen({zoomCall}), idle)
                       .at(65, seen({zoomCall}), idle, Action::autoStart(zoom))});
    // In the previous timeline a manual stop unbinds Zoom and suppresses its family; absence from
    // 31 ends the meeting at 51, lifting the suppression, and a new sighting at 60 starts at 65.
    // Here the manual stop comes while Zoom is still only a candidate: it is promoted to active
    // meeting with its family suppressed, so it never starts.
    all.push_back(
        {"hand_stop_during_candidate_suppresses_candidate", Mode::automatic, true,
         Script()
             .quiet(0, 2, seen({zoomCall}), rec)
             .then("user stops", [](MeetingTracker& t) { t.userStoppedRecording(); })
             .then("candidate promoted", expectState(zoom, false, false, "zoom"))
             .then("no candidate",
                   [](MeetingTracker& t) { EXPECT_EQ(t.candidateMeeting(), std::nullopt); })
             .quiet(3, 30, seen({zoomCall}), idle)});
    // A failed start hides the prompt and suppresses the family, so Zoom still seen from 6 gets no
    // new prompt.
    all.push_back({"start_failure_hides_prompt_and_suppresses", Mode::prompt, true,
                   Script()
                       .quiet(0, 4, seen({zoomCall}), idle)
                       .at(5, seen({zoomCall}), idle, Action::promptStart(zoom))
                       .then("start fails", [](MeetingTracker& t) { t.startFailed(); })
                       .then("suppressed", expectState(zoom, false, false, "zoom"))
                       .quiet(6, 20, seen({zoomCall}), idle)});
    // resetForSleep drops the meeting but keeps the suppression. An incomplete empty reading at
    // 100 does not lift it, and Zoom seen again is followed silently.
    all.push_back({"suppression_survives_sleep_and_incomplete_readings", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .then("user stops, sleep",
                             [](MeetingTracker& t) {
                                 t.userStoppedRecording();
                                 t.resetForSleep();
                             })
                       .then("only suppression kept", expectState({}, false, false, "zoom"))
                       .at(100, seenWithErrors({}), idle)
                       .quiet(101, 110, seen({zoomCall}), idle)
                       .then("followed silently", expectState(zoom, false, false, "zoom"))});
    // With no active meeting, a complete reading without the suppressed family lifts the
    // suppression at once, so Zoom seen from 101 starts at 106.
    all.push_back({"complete_reading_without_family_lifts_suppression", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .then("user stops, sleep",
                             [](MeetingTracker& t) {
                                 t.userStoppedRecording();
                                 t.resetForSleep();
                             })
                       .at(100, nothing, idle)
                       .then("lifted", expectState({}, false, false, {}))
                       .quiet(101, 105, seen({zoomCall}), idle)
                       .at(106, seen({zoomCall}), idle, Action::autoStart(zoom))});
    // reset forgets the suppression too, so Zoom seen from 100 starts normally at 105.
    all.push_back({"full_reset_forgets_suppression", Mode::automatic, true,
                   Script(zoomRecordingUntil(9))
                       .then("user stops, reset",
                             [](MeetingTracker& t) {
                                 t.userStoppedRecording();
                                 t.reset();
                             })
                       .quiet(100, 104, seen({zoomCall}), idle)
                       .at(105, seen({zoomCall}), idle, Action::autoStart(zoom))});

    // A meeting reported by other means.
    const auto observed = [](std::optional<DetectedMeeting> m) {
        // Builds a reading that names the meeting directly instead of listing processes; an empty
        // optional reports that no meeting is seen.
        return MeetingObservation::observed(std::move(m));
    };
    // A family with no catalogue rule, built by hand because meeting() requires one.
    const DetectedMeeting jitsi{"jitsi", "Jitsi Meet", "org.jitsi.jitsi-meet",
                                DetectedMeeting::Kind::nativeApp};
    // Observed readings follow the same timers as process readings: the start comes at 5, and
    // empty observations from 10 end the meeting with a stop at 30.
    all.push_back({"observed_meeting_starts_and_stops", Mode::automatic, true,
                   Script()
                       .quiet(0, 4, observed(zoom), idle)
                       .at(5, observed(zoom), idle, Action::autoStart(zoom))
                       .quiet(6, 9, observed(zoom), rec)
                       .quiet(10, 29, observed({}), rec)
                       .at(30, observed({}), rec, Action::autoStop(zoom))});
    // A family the catalogue does not know still starts after the usual 5 s.
    all.push_back({"observed_unknown_family_ranks_as_fifty", Mode::automatic, true,
                   Script()
                       .quiet(0, 4, observed(jitsi), idle)
                       .at(5, observed(jitsi), idle, Action::autoStart(jitsi))});
    return all;
}

// Names each instance after its timeline, so failures show the scenario.
INSTANTIATE_TEST_SUITE_P(Scenarios, MeetingTrackerTimeline, ::testing::ValuesIn(timelines()),
                         [](const auto& info) { return info.param.name; });

TEST(MeetingTrackerOperations, RebindAttachesUnlessFamilySuppressed) {
    MeetingTracker tracker(Mode::automatic, true, {});
    // Rebinding with no earlier meeting makes the meeting active and binds the recording.
    tracker.rebindMeeting(teams);
    EXPECT_EQ(tracker.activeMeeting(), teams);
    EXPECT_TRUE(tracker.recordingBoundToMeeting());

    // A manual stop while bound suppresses the teams family.
    tracker.userStoppedRecording();
    ASSERT_EQ(tracker.suppressedFamily(), "teams");
    // Rebinding to the same family with another app id while suppressed keeps the earlier meeting,
    // with its original app id, and does not bind.
    tracker.rebindMeeting(meeting("teams", "com.microsoft.teams2"));
    EXPECT_EQ(tracker.activeMeeting(), teams);
    EXPECT_FALSE(tracker.recordingBoundToMeeting());

    // Rebinding restarts the end timer: inactive since 10, rebound at 25, ends 20 s later.
    MeetingTracker ending(Mode::automatic, true, {});
    ending.rebindMeeting(zoom);
    // Empty readings from 10 to 24 run the end timer, which would stop the recording at 30.
    for (double t = 10; t < 25; t += 1) {
        EXPECT_EQ(ending.tick(nothing, t, Phase::recording), Action::none());
    }
    // Rebinding at 25 restarts the timer. The next empty reading is at 25, so the stop comes at 45
    // = 25 + 20, and 44 still gives none.
    ending.rebindMeeting(zoom);
    EXPECT_EQ(ending.tick(nothing, 25, Phase::recording), Action::none());
    EXPECT_EQ(ending.tick(nothing, 44, Phase::recording), Action::none());
    EXPECT_EQ(ending.tick(nothing, 45, Phase::recording), Action::autoStop(zoom));
}

// Each prompt call with no prompt shown, and a manual stop with nothing bound, leaves the tracker
// without a meeting, a suppression or a binding.
TEST(MeetingTrackerOperations, PromptOperationsWithoutPromptChangeNothing) {
    MeetingTracker tracker(Mode::prompt, true, {});
    EXPECT_EQ(tracker.acceptPrompt(), std::nullopt);
    tracker.dismissPrompt();
    tracker.startFailed();
    tracker.userStoppedRecording();
    EXPECT_EQ(tracker.activeMeeting(), std::nullopt);
    EXPECT_EQ(tracker.suppressedFamily(), std::nullopt);
    EXPECT_FALSE(tracker.recordingBoundToMeeting());
}

TEST(MeetingTrackerOperations, SettingsAreApplied) {
    MeetingTracker tracker(Mode::automatic, true, {});
    // Starts from the current settings, so only the stop grace changes.
    auto config = tracker.config();
    config.stopGraceSeconds = 5;
    tracker.setConfig(config);
    tracker.setAutoStopEnabled(false);
    tracker.rebindMeeting(zoom);
    // The empty reading at 0 starts the 5 s end timer. At 5 the meeting ends and, with auto-stop
    // off, it is cleared with no action.
    EXPECT_EQ(tracker.tick(nothing, 0, Phase::recording), Action::none());
    // Ends after 5 s, but without auto-stop it is only forgotten.
    EXPECT_EQ(tracker.tick(nothing, 5, Phase::recording), Action::none());
    EXPECT_EQ(tracker.activeMeeting(), std::nullopt);
}

// describe prints the case name, then for each meeting its display name followed by family, kind
// and app id in brackets, with from and to labels for a switch.
TEST(MeetingActionText, DescribesCaseAndMeetings) {
    EXPECT_EQ(Action::none().describe(), "none");
    EXPECT_EQ(Action::clearPrompt().describe(), "clearPrompt");
    EXPECT_EQ(Action::autoStart(zoom).describe(),
              "autoStart(meeting: Zoom [zoom, nativeApp, us.zoom.Zoom])");
    EXPECT_EQ(Action::switchMeeting(zoom, chrome).describe(),
              "switchMeeting(from: Zoom [zoom, nativeApp, us.zoom.Zoom], to: Google Chrome "
              "[chrome, browserCall, google-chrome])");
}

}  // namespace
}  // namespace quorel
