// The pairing of PulseAudio's two record streams on one timeline: frames go out as soon as both
// sides hold them, a side far ahead of a silent partner goes out alone, and a hole the server
// reports becomes silence and a gap event on its own track.

#include "pulse/stream_aligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorel {
namespace {

constexpr uint32_t kRate = 1000;  // one frame a millisecond keeps the host times readable
constexpr uint32_t kMaxSkew = 100;

struct Aligned {
    explicit Aligned(uint32_t rate = kRate)
        : buffers(rate, 2),
          callback(buffers, 1),
          aligner(callback, buffers, 1, 2, rate, kMaxSkew) {}

    std::vector<float> mic() const { return read(buffers.micRing(), 1); }
    std::vector<float> system() const { return read(buffers.systemRing(), 2); }
    std::vector<quorel_event> events() const {
        std::vector<quorel_event> out;
        quorel_event event{};
        while (quorel_event_queue_pop(buffers.events(), &event)) out.push_back(event);
        return out;
    }

    static std::vector<float> read(quorel_ring* ring, uint32_t channels) {
        std::vector<float> out(quorel_ring_available(ring));
        out.resize(quorel_ring_read(ring, out.data(), static_cast<uint32_t>(out.size())));
        EXPECT_EQ(out.size() % channels, 0u);
        return out;
    }

    CaptureBuffers buffers;
    CaptureCallback callback;
    StreamAligner aligner;
};

std::vector<float> constant(uint32_t samples, float value) {
    return std::vector<float>(samples, value);
}

TEST(StreamAligner, PassesOnWhatBothSidesHoldMicrophoneFirst) {
    Aligned a;
    const auto mic = constant(30, 0.5f);
    const auto system = constant(2 * 20, 0.25f);
    a.aligner.push(StreamAligner::Side::mic, mic.data(), 30, 5'000'000);
    EXPECT_TRUE(a.mic().empty());  // nothing until the partner comes
    a.aligner.push(StreamAligner::Side::system, system.data(), 20, 7'000'000);
    EXPECT_EQ(a.mic(), constant(20, 0.5f));
    EXPECT_EQ(a.system(), constant(40, 0.25f));
    EXPECT_EQ(a.aligner.pairedFrames(), 20u);
    // The recording's anchor is the first microphone frame's capture time.
    EXPECT_EQ(quorel_engine_first_frame_nanos(a.buffers.engineStats()), 5'000'000u);

    // The ten microphone frames left wait for more of the system side.
    a.aligner.push(StreamAligner::Side::system, system.data(), 10, 27'000'000);
    EXPECT_EQ(a.mic(), constant(10, 0.5f));
    EXPECT_EQ(a.system(), constant(20, 0.25f));
    EXPECT_EQ(a.callback.timelineFrames(), 30u);
    EXPECT_TRUE(a.events().empty());
}

TEST(StreamAligner, ASideFarAheadOfASilentPartnerGoesOutAloneWithAGapOnThePartner) {
    Aligned a;
    const auto system = constant(2 * (kMaxSkew + 40), 0.25f);
    a.aligner.push(StreamAligner::Side::system, system.data(), kMaxSkew + 40, 0);
    // What lies beyond the allowed skew goes out, the microphone's part as silence.
    EXPECT_EQ(a.system(), constant(2 * 40, 0.25f));
    EXPECT_EQ(a.mic(), constant(40, 0.0f));
    EXPECT_EQ(a.aligner.loneFrames(), 40u);
    const auto events = a.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().type, static_cast<uint32_t>(QUOREL_EVENT_GAP));
    EXPECT_EQ(events.front().track, static_cast<uint32_t>(QUOREL_TRACK_FIRST));
    // The rest waits for the microphone and is paired with it.
    const auto mic = constant(kMaxSkew, 0.5f);
    a.aligner.push(StreamAligner::Side::mic, mic.data(), kMaxSkew, 0);
    EXPECT_EQ(a.mic(), constant(kMaxSkew, 0.5f));
    EXPECT_EQ(a.aligner.pairedFrames(), kMaxSkew);
    EXPECT_EQ(a.callback.timelineFrames(), kMaxSkew + 40);
}

TEST(StreamAligner, AHoleIsSilenceAndAGapOnItsOwnTrack) {
    const struct {
        StreamAligner::Side side;
        uint32_t track;
    } cases[] = {{StreamAligner::Side::mic, QUOREL_TRACK_FIRST},
                 {StreamAligner::Side::system, QUOREL_TRACK_SECOND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        Aligned a;
        const auto mic = constant(50, 0.5f);
        const auto system = constant(2 * 50, 0.25f);
        if (c.side == StreamAligner::Side::mic) {
            a.aligner.push(StreamAligner::Side::mic, mic.data(), 20, 0);
            a.aligner.pushHole(StreamAligner::Side::mic, 30, 20'000'000);
            a.aligner.push(StreamAligner::Side::system, system.data(), 50, 0);
        } else {
            a.aligner.push(StreamAligner::Side::system, system.data(), 20, 0);
            a.aligner.pushHole(StreamAligner::Side::system, 30, 20'000'000);
            a.aligner.push(StreamAligner::Side::mic, mic.data(), 50, 0);
        }
        // Both tracks stay 50 frames long: the lost part is silence on its own track only.
        const auto micTrack = a.mic();
        const auto systemTrack = a.system();
        ASSERT_EQ(micTrack.size(), 50u);
        ASSERT_EQ(systemTrack.size(), 100u);
        const bool micHole = c.side == StreamAligner::Side::mic;
        EXPECT_EQ(micTrack[25], micHole ? 0.0f : 0.5f);
        EXPECT_EQ(systemTrack[50], micHole ? 0.25f : 0.0f);
        EXPECT_EQ(micTrack[5], 0.5f);
        const auto events = a.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, static_cast<uint32_t>(QUOREL_EVENT_GAP));
        EXPECT_EQ(events[0].track, c.track);
        EXPECT_EQ(events[0].position, 20u);
        EXPECT_EQ(events[0].frames, 30u);
    }
}

TEST(StreamAligner, BlocksLargerThanTheQueueKeepEveryFrameInOrder) {
    Aligned a(48000);
    constexpr uint32_t kFrames = 3 * CaptureBuffers::kScratchFrames / 2;
    std::vector<float> mic(kFrames);
    std::vector<float> system(2 * kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        mic[i] = static_cast<float>(i % 100 + 1) / 200.0f;
        system[2 * i] = system[2 * i + 1] = mic[i];
    }
    a.aligner.push(StreamAligner::Side::mic, mic.data(), kFrames, 0);
    a.aligner.push(StreamAligner::Side::system, system.data(), kFrames, 0);
    // The microphone ran far ahead meanwhile, so all but the allowed skew of it went out alone;
    // the system side paired with that rest, then ran ahead itself and keeps the skew queued.
    EXPECT_EQ(a.aligner.pairedFrames(), kMaxSkew);
    EXPECT_EQ(2 * a.aligner.pairedFrames() + a.aligner.loneFrames() + kMaxSkew, 2 * kFrames);
    EXPECT_EQ(a.callback.timelineFrames(), a.aligner.pairedFrames() + a.aligner.loneFrames());
    const auto micTrack = a.mic();
    ASSERT_EQ(micTrack.size(), a.callback.timelineFrames());
    // Every microphone frame, in order, then silence while the system side went out alone.
    EXPECT_TRUE(std::equal(mic.begin(), mic.end(), micTrack.begin()));
    EXPECT_EQ(micTrack.back(), 0.0f);
}

}  // namespace
}  // namespace quorel
