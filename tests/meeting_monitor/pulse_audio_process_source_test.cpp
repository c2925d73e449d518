// PulseAudio's application streams as the meeting monitor reads them: which count, in which
// direction, whether they play, and what they say about their application.

#include "meeting_monitor/pulse_audio_process_source.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

PulseAppStream stream(std::uint32_t index, bool records) {
    PulseAppStream made;
    made.index = index;
    made.records = records;
    made.pid = static_cast<std::int32_t>(100 + index);
    return made;
}

TEST(PulseAudioProcessSource, TurnsApplicationStreamsIntoAudioStreams) {
    PulseAppStream call = stream(1, true);
    call.binary = "zoom";
    call.applicationId = "us.zoom.Zoom";
    PulseAppStream sandboxed = stream(2, false);
    sandboxed.flatpakAppId = "com.slack.Slack";
    sandboxed.binary = "slack";
    sandboxed.corked = true;
    PulseAppStream anonymous = stream(3, false);
    anonymous.pid.reset();
    PulseAppStream loopback = stream(4, true);
    loopback.ownedByModule = true;

    const auto streams = PulseAudioProcessSource::streamsIn({call, sandboxed, anonymous, loopback});
    ASSERT_EQ(streams.size(), 3u);  // the module's loopback is no application

    EXPECT_EQ(streams[0].id, 1u);
    EXPECT_EQ(streams[0].direction, AudioStream::Direction::capture);
    EXPECT_EQ(streams[0].pid, std::optional<std::int32_t>(101));
    EXPECT_EQ(streams[0].running, std::optional<bool>(true));
    EXPECT_EQ(streams[0].reportedIdentities, (std::vector<std::string>{"us.zoom.Zoom", "zoom"}));

    // A corked stream is paused: it moves no audio. The sandbox's id is trusted first.
    EXPECT_EQ(streams[1].direction, AudioStream::Direction::playback);
    EXPECT_EQ(streams[1].running, std::optional<bool>(false));
    EXPECT_EQ(streams[1].reportedIdentities,
              (std::vector<std::string>{"com.slack.Slack", "slack"}));

    EXPECT_FALSE(streams[2].pid.has_value());
    EXPECT_TRUE(streams[2].reportedIdentities.empty());
}

}  // namespace
}  // namespace quorel
