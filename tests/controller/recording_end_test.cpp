/*
 * Drives RecordingEnd against a fake host that logs saved, settle, handOver, voice, sleeping and
 * woke calls, and checks which notices reach the notifier. ended takes the manifest, the ended
 * recording, the warnings and an in-out flag saying a start notice is still owed. After "saved" it
 * either hands over to the next meeting or asks the tracker to settle, and around that it may post
 * a start failure or a saved notice, or report a voice outcome. Owed notices carry across calls,
 * so each case is followed by a plain end to see what is still owed. awaitEnd, shutdown and the
 * delayed wake are checked the same way.
 */
#include "controller/recording_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/upload/archive_uploader_support.h"
#include "support/pumped_main_loop.h"

// What follows a recording's end on a host that records what it is told. Recordings that really
// run to their end are in app_state_test.cpp.

namespace quorel {
namespace {

using namespace std::chrono_literals;

// The meeting that follows; its appName "Teams" shows up in the handOver line.
const DetectedMeeting kNext{"teams", "Teams", "teams", DetectedMeeting::Kind::nativeApp};

// The application as the end sees it: each call that reaches another feature is one line.
struct Application {
    bool settles = false;
    bool voiceStartWaits = false;
    bool voiceStopWaits = false;
    std::vector<std::string> calls;
    std::optional<MeetingRecording::Ended> settled;

    // Fills only the callbacks these tests observe. settle stores the recording it is given and
    // answers with settles, which each case sets.
    RecordingControl::Host host() {
        RecordingControl::Host host;
        host.handOver = [this](const DetectedMeeting& next) {
            calls.push_back("handOver " + next.appName);
        };
        host.settle = [this](const MeetingRecording::Ended& recording) {
            calls.push_back("settle");
            settled = recording;
            return settles;
        };
        host.voiceStartWaits = [this] { return voiceStartWaits; };
        host.voiceStopWaits = [this] { return voiceStopWaits; };
        host.voiceOutcome = [this](const std::optional<std::string>& id,
                                   const std::optional<std::string>& reason) {
            calls.push_back("voice " + id.value_or("-") + " " + reason.value_or("ok"));
        };
        host.saved = [this] { calls.push_back("saved"); };
        host.sleeping = [this] { calls.push_back("sleeping"); };
        host.woke = [this] { calls.push_back("woke"); };
        return host;
    }
};

class RecordingEndTest : public ::testing::Test {
  protected:
    // end_ is given host_, notices_, log_ and loop_, all declared before it, so they are built
    // first; notices_ in turn wraps notifier_, which is declared before it. The manifest is filled
    // in the constructor body, after end_ already exists.
    RecordingEndTest()
        : host_(app_.host()), notices_(&notifier_), end_(loop_, host_, notices_, log_) {
        manifest_.id = "rec-1";
        manifest_.captureStatus = CaptureStatus::completed;
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> titles = {};
        for (const auto& post : notifier_.posts) titles.push_back(post.title);
        return titles;
    }

    Application app_;
    RecordingControl::Host host_;
    testing::RecordingNotifier notifier_;
    RecordingNotices notices_;
    AppLogger log_{std::nullopt, 0};
    testing::PumpedMainLoop loop_;
    RecordingManifest manifest_;
    RecordingEnd end_;
};

TEST_F(RecordingEndTest, WhatFollowsAnEndDependsOnTheNextMeetingTheTrackerAndTheVoiceCommand) {
    // Only what differs from a plain end is named.
    struct Case {
        const char* name = "";
        bool next = false;
        bool userStopped = false;
        bool settles = false;
        bool voiceStartWaits = false;
        bool voiceStopWaits = false;
        bool announceStart = false;
        bool announceStop = false;
        std::vector<std::string> calls = {};
        std::vector<std::string> titles = {};
        bool announceStartAfter = false;
        // The saved notice is still owed to the recording that follows.
        bool stopOwedAfter = false;
    };
    // The saved title names the app set on each recording below. The plain end that follows has no
    // app, so a carried-over notice there reads "Recording saved".
    const std::string savedZoom = "Zoom ended \u2014 recording saved";
    // "saved" always comes first. A next meeting replaces settle with handOver unless the user
    // stopped. A tracker that settles suppresses both notices and keeps them owed.
    const Case cases[] = {
        {.name = "the next meeting takes over, with the notice owed",
         .next = true,
         .announceStop = true,
         .calls = {"saved", "handOver Teams"},
         .titles = {savedZoom}},
        {.name = "the next meeting takes over, with the start notice still owed",
         .next = true,
         .announceStart = true,
         .calls = {"saved", "handOver Teams"},
         .announceStartAfter = true},
        {.name = "a user's stop is not handed over",
         .next = true,
         .userStopped = true,
         .calls = {"saved", "settle"}},
        {.name = "the tracker retries the recording: nothing more is said",
         .settles = true,
         .announceStart = true,
         .announceStop = true,
         .calls = {"saved", "settle"},
         .announceStartAfter = true,
         .stopOwedAfter = true},
        {.name = "a start that never got audio",
         .announceStart = true,
         .calls = {"saved", "settle"},
         .titles = {"Could not start recording"}},
        {.name = "a voice start that never got audio",
         .voiceStartWaits = true,
         .calls = {"saved", "settle", "voice rec-1 ended_before_audio"},
         .titles = {"Could not start recording"}},
        {.name = "a voice stop is confirmed with the saved notice",
         .voiceStopWaits = true,
         .calls = {"saved", "settle", "voice rec-1 ok"},
         .titles = {savedZoom}},
        {.name = "a meeting's end posts the saved notice",
         .announceStop = true,
         .calls = {"saved", "settle"},
         .titles = {savedZoom}},
        {.name = "a plain stop posts nothing", .calls = {"saved", "settle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.calls.clear();
        app_.settled.reset();
        notifier_.posts.clear();
        app_.settles = c.settles;
        app_.voiceStartWaits = c.voiceStartWaits;
        app_.voiceStopWaits = c.voiceStopWaits;
        // announceStop marks the saved notice as owed before this end arrives.
        if (c.announceStop) end_.announceStop();
        MeetingRecording::Ended recording;
        recording.ending.stoppedApp = "Zoom";
        if (c.next) recording.ending.next = kNext;
        recording.userStopped = c.userStopped;
        // A copy is needed because ended may clear the flag. It stays set when the start notice is
        // handed on or kept for a retry, and is cleared once the start failure has been posted.
        bool announceStart = c.announceStart;
        end_.ended(manifest_, recording, {}, announceStart);
        EXPECT_EQ(app_.calls, c.calls);
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(announceStart, c.announceStartAfter);
        if (app_.settled) {
            // The tracker is told the flag's value as it was going into ended.
            EXPECT_EQ(app_.settled->startUnannounced, c.announceStart);
            EXPECT_FALSE(app_.settled->quitting);
        }
        // A plain end that follows.
        notifier_.posts.clear();
        app_.settles = false;
        app_.voiceStartWaits = app_.voiceStopWaits = false;
        // The follow-up end has no app, no next meeting and no owed start, so only a notice
        // carried over from the case can appear.
        bool none = false;
        end_.ended(manifest_, MeetingRecording::Ended{}, {}, none);
        // Only the case whose tracker settled with the saved notice owed carries that notice into
        // this end.
        EXPECT_EQ(titles(), c.stopOwedAfter ? std::vector<std::string>{"Recording saved"}
                                            : std::vector<std::string>{});
    }
}

TEST_F(RecordingEndTest, AStartThatNeverGotAudioIsReportedWithTheLastWarning) {
    bool announceStart = true;
    // With two warnings only the last one becomes the body, and the flag is cleared once the
    // failure has been posted.
    end_.ended(manifest_, {}, {"Microphone busy.", "Microphone disconnected."}, announceStart);
    ASSERT_EQ(notifier_.posts.size(), 1u);
    EXPECT_EQ(notifier_.posts[0].body, "Microphone disconnected.");
    EXPECT_FALSE(announceStart);
}

TEST_F(RecordingEndTest, TheAwaitedEndCompletesOnceWhicheverComesFirst) {
    int byEnd = 0;
    int byTimeout = 0;
    // The end arrives inside the 300 ms window, and the callback has already run when ended
    // returns.
    end_.awaitEnd(300ms, [&] { ++byEnd; });
    bool none = false;
    end_.ended(manifest_, {}, {}, none);
    EXPECT_EQ(byEnd, 1);
    // The finalisers run before the host reads again what the recording changed.
    EXPECT_EQ(app_.calls.front(), "saved");

    // No end arrives this time, so the 50 ms timeout completes the wait. The later end, followed
    // by another 400 ms of pumping (long past the first 300 ms timer), runs neither callback a
    // second time.
    end_.awaitEnd(50ms, [&] { ++byTimeout; });
    EXPECT_TRUE(loop_.pumpUntil([&] { return byTimeout == 1; }, 2s));
    end_.ended(manifest_, {}, {}, none);
    loop_.pumpFor(400ms);
    EXPECT_EQ(byEnd, 1);
    EXPECT_EQ(byTimeout, 1);
}

TEST_F(RecordingEndTest, AfterShutdownNothingFollowsTheEndButTheFinalisers) {
    int completed = 0;
    end_.awaitEnd(5s, [&] {
        ++completed;
        // Quitting's finaliser shuts the controller down before anything else follows.
        end_.shutdown();
    });
    end_.announceStop();
    MeetingRecording::Ended recording;
    recording.ending.next = kNext;
    bool none = false;
    // The finaliser runs inside ended before the steps that would follow it, so the shutdown it
    // makes is already in effect for them, even with a stop notice owed and a next meeting set.
    end_.ended(manifest_, recording, {}, none);
    EXPECT_EQ(completed, 1);
    // No reading again, no hand-over: the tracker is told the application quits.
    EXPECT_EQ(app_.calls, (std::vector<std::string>{"settle"}));
    ASSERT_TRUE(app_.settled);
    EXPECT_TRUE(app_.settled->quitting);
}

TEST_F(RecordingEndTest, AWakeIsToldAMomentLaterUnlessDroppedFirst) {
    end_.wake();
    EXPECT_TRUE(app_.calls.empty());
    // The wake is delayed: nothing is recorded during the call, and "woke" appears only after the
    // loop has run.
    EXPECT_TRUE(loop_.pumpUntil([&] { return !app_.calls.empty(); }, 4s));
    EXPECT_EQ(app_.calls, (std::vector<std::string>{"woke"}));

    // A sleep, a cancel or a shutdown drops the wake that is waiting.
    for (const char* drop : {"sleep", "cancel", "shutdown"}) {
        SCOPED_TRACE(drop);
        app_.calls.clear();
        end_.wake();
        // A sleep records its own "sleeping" call, so one call is expected there and none for
        // cancel or shutdown; in every case "woke" is never told.
        if (std::string(drop) == "sleep") end_.sleeping();
        if (std::string(drop) == "cancel") end_.cancelPendingWork();
        if (std::string(drop) == "shutdown") end_.shutdown();
        loop_.pumpFor(2200ms);
        EXPECT_EQ(app_.calls.size(), std::string(drop) == "sleep" ? 1u : 0u);
    }
}

}  // namespace
}  // namespace quorel
