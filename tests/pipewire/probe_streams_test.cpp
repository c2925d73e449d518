// The probe's counting streams on the test sound server.
#include "pipewire/probe_streams.h"

#include <gtest/gtest.h>

#include "support/sound_server.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::TonePlayer;

TEST(ProbeStreamsTest, CountsWhatTheMicrophoneAndTheSpeakersMonitorDeliver) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto streams = ProbeStreams::connect();
    ASSERT_TRUE(streams.ok()) << streams.error();
    TonePlayer voice(testing::kMicFeedSink, {440, 4, 0.5, 1});
    TonePlayer music(testing::kSpeakersSink, {1000, 4, 0.25, 2});

    const ProbeStreams::StreamRequest mic{testing::kMicSource, false, 1, 48000,
                                          "quorel.probe.test"};
    const ProbeStreams::StreamRequest monitor{testing::kSpeakersSink, true, 2, 48000,
                                              "quorel.probe.test"};
    auto grouped = streams.value()->measure({mic, monitor}, 1500ms);
    ASSERT_TRUE(grouped.ok()) << grouped.error();
    ASSERT_EQ(grouped->counts.size(), 2u);
    for (const ProbeCount& count : grouped->counts) {
        EXPECT_GT(count.callbacks, 0u);
        EXPECT_GT(count.frames, 0u);
        // A tone reached each stream (levels differ between servers; it is not silence).
        EXPECT_GT(count.peak, 0.05f) << count.text();
    }
    // One driver runs a group: the two streams share their cycles.
    EXPECT_GT(grouped->sharedCycles, 0u);
    EXPECT_LE(grouped->sharedCycles, grouped->counts[0].callbacks);

    // The same connection serves the next arrangement; a 16 kHz stream gets a third of the frames
    // per callback.
    const ProbeStreams::StreamRequest voiceRate{testing::kMicSource, false, 1, 16000, ""};
    auto single = streams.value()->measure({voiceRate}, 1000ms);
    ASSERT_TRUE(single.ok()) << single.error();
    ASSERT_EQ(single->counts.size(), 1u);
    EXPECT_GT(single->counts[0].frames, 0u);
    EXPECT_EQ(single->sharedCycles, 0u);
}

}  // namespace
}  // namespace quorel
