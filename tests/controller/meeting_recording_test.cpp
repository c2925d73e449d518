/*
 * Tests how meeting-driven recording decides whether to retry a failed recording and whether to
 * hand over to another meeting. Each test drives a MeetingRecording through a fake host that
 * writes every start and stop as one line of text. The endedZoom helper takes a recording through
 * request, begin and end for Zoom, then packs the result into the Ended record that settle()
 * judges. Timers run only while the test pumps the loop, so a delayed retry shows up in the calls
 * only after pumping.
 */
#include "controller/meeting_recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pumped_main_loop.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Source = MeetingRecording::Source;
using StopReason = MeetingRecording::StopReason;

const DetectedMeeting kZoom{"zoom", "Zoom", "zoom", DetectedMeeting::Kind::nativeApp};
const DetectedMeeting kTeams{"teams", "Teams", "teams", DetectedMeeting::Kind::nativeApp};

// The application as meeting-driven recording sees it, without a meeting monitor: each call is
// recorded as one line ("start Zoom", "stop meetingEnded").
struct FakeRecorder {
    // Both policyPhase and idle read this flag, so setting it to false makes MeetingRecording see
    // a running recording.
    bool idle = true;
    // endedZoom copies the current value into each Ended. Raising it afterwards looks like a newer
    // recording request, and the retry test uses that to cancel a pending retry.
    std::uint64_t requestNumber = 1;
    AppSettings settings = AppSettings::defaults();
    std::vector<std::string> calls;

    // Every lambda captures this, so the FakeRecorder must outlive any MeetingRecording built from
    // its host. In the fixture, recorder_ is declared first, so it is built first and destroyed
    // last.
    MeetingRecording::Host host() {
        MeetingRecording::Host host;
        host.policyPhase = [this] { return idle ? RecorderPhase::idle : RecorderPhase::recording; };
        host.idle = [this] { return idle; };
        host.settings = [this]() -> const AppSettings& { return settings; };
        host.requestNumber = [this] { return requestNumber; };
        host.start = [this](const DetectedMeeting& meeting) {
            calls.push_back("start " + meeting.appName);
        };
        host.stop = [this](StopReason reason) {
            // The reason is recorded in its string form, so meetingEnded appears as
            // "meeting_ended" in the switch test.
            calls.push_back("stop " + std::string(RecordingSession::toString(reason)));
        };
        host.setMeetingOutputActive = [](bool) {};
        host.changed = [](StateProperty) {};
        return host;
    }
};

class MeetingRecordingTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so recorder_ and loop_ already exist when meetings_
    // takes the host and the loop.
    MeetingRecordingTest() : meetings_(loop_, {}, recorder_.host()) {}

    // A meeting recording of Zoom that ended by itself after `seconds` for `reason`.
    MeetingRecording::Ended endedZoom(MeetingRecording& meetings, std::optional<StopReason> reason,
                                      double seconds) {
        meetings.recordingRequested(Source::meeting);
        meetings.recordingBegan(kZoom);
        // Only the ending comes from the object under test. The reason and duration come from the
        // caller, so cases can vary them without any real capture.
        MeetingRecording::Ended ended;
        ended.ending = meetings.recordingEnded(Source::meeting);
        ended.requestMeeting = kZoom;
        ended.requestNumber = recorder_.requestNumber;
        ended.autoStopReason = reason;
        ended.seconds = seconds;
        return ended;
    }
    MeetingRecording::Ended endedZoom(std::optional<StopReason> reason, double seconds) {
        return endedZoom(meetings_, reason, seconds);
    }

    FakeRecorder recorder_;
    testing::PumpedMainLoop loop_;
    MeetingRecording meetings_;
};

// Only noAudio or sampleRateChanged ending early (0 s and 3 s retry, 10.5 s does not) is retried.
// A user stop, quitting, a lost device or no automatic stop each prevent the retry.
TEST_F(MeetingRecordingTest, OnlyAnEarlyFailureOfANegotiatingDeviceIsRetried) {
    struct Case {
        const char* what;
        std::optional<StopReason> reason;
        double seconds;
        bool userStopped;
        bool quitting;
        bool retried;
    };
    const std::vector<Case> cases = {
        {"no audio at first", StopReason::noAudio, 3, false, false, true},
        {"format changed at first", StopReason::sampleRateChanged, 0, false, false, true},
        {"format changed after 10 s", StopReason::sampleRateChanged, 10.5, false, false, false},
        {"device lost", StopReason::captureDeviceLost, 3, false, false, false},
        {"stopped by the user", StopReason::noAudio, 3, true, false, false},
        {"while quitting", StopReason::noAudio, 3, false, true, false},
        {"no automatic stop", std::nullopt, 3, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh object, because a retried recording refuses a second retry and
        // would skew the next case.
        MeetingRecording meetings(loop_, {}, recorder_.host());
        MeetingRecording::Ended ended = endedZoom(meetings, c.reason, c.seconds);
        ended.userStopped = c.userStopped;
        ended.quitting = c.quitting;
        EXPECT_EQ(meetings.settle(ended), c.retried);
    }
}

TEST_F(MeetingRecordingTest, TheRetryStartsTheSameMeetingOnceAndOnlyForItsOwnRequest) {
    // settle returns true at once, but the start only appears after pumping, for up to 5 s.
    ASSERT_TRUE(meetings_.settle(endedZoom(StopReason::noAudio, 2)));
    EXPECT_TRUE(recorder_.calls.empty()) << "the device gets its moment first";
    ASSERT_TRUE(loop_.pumpUntil([&] { return !recorder_.calls.empty(); }, 5s));
    EXPECT_EQ(recorder_.calls, std::vector<std::string>{"start Zoom"});

    // The retry failed the same way: no second one.
    EXPECT_FALSE(meetings_.settle(endedZoom(StopReason::noAudio, 2)));

    // After a recording got past the negotiation, a later early failure is retried again, but
    // not once another recording was asked for in the meantime.
    meetings_.captured(13);
    // Reporting captured audio marks the recording as past negotiation, which makes a later early
    // failure retryable again.
    ASSERT_TRUE(meetings_.settle(endedZoom(StopReason::noAudio, 2)));
    // The request number changes after the retry was scheduled, so 2.5 s of pumping must produce
    // no start.
    ++recorder_.requestNumber;
    recorder_.calls.clear();
    loop_.pumpFor(2500ms);
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(MeetingRecordingTest, AMeetingThatTookTheRecordingsPlaceIsRecordedNext) {
    meetings_.recordingRequested(Source::meeting);
    meetings_.recordingBegan(kZoom);
    // With the recorder busy, the switch has to stop Zoom first instead of starting Teams right
    // away.
    recorder_.idle = false;
    MeetingAction action;
    action.kind = MeetingAction::Kind::switchMeeting;
    action.meeting = kTeams;
    action.from = kZoom;
    meetings_.handle(action);
    EXPECT_EQ(recorder_.calls, std::vector<std::string>{"stop meeting_ended"});

    // stopping clears the active meeting before the end is reported. The pending Teams handover
    // then comes back as next.
    meetings_.stopping(StopReason::meetingEnded);
    EXPECT_EQ(meetings_.activeMeeting(), std::nullopt);
    const auto ending = meetings_.recordingEnded(Source::meeting);
    EXPECT_EQ(ending.stoppedApp, "Zoom");
    EXPECT_EQ(ending.next, kTeams);
    EXPECT_TRUE(ending.meetingRecording);

    // A user's stop cancels the handover.
    meetings_.handle(action);
    // The same switch action, followed by a user stop, leaves no next meeting.
    meetings_.stopping(StopReason::user);
    EXPECT_EQ(meetings_.recordingEnded(Source::meeting).next, std::nullopt);
}

}  // namespace
}  // namespace quorel
