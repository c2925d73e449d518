// Pairing of the microphone and system blocks of one driver cycle into one capture callback, and
// the capture's own timeline, checked through the rings and events the callback fills.

#include "capture/cycle_pairer.h"

#include <gtest/gtest.h>

#include <vector>

#include "ring_contents.h"

namespace quorel {
namespace {

using testing::drain;
using testing::events;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kQuantum = 256;

CycleStamp stamp(uint64_t position, uint32_t clockId = 40, uint32_t rate = kRate) {
    return {true, clockId, position, 1'000'000'000 + position * 1000, rate};
}

// A two-channel microphone and a stereo system stream. Each block is filled with one value so
// that the rings show which block landed where: microphone blocks with m (both channels, so the
// mix is m), system blocks with s on the left and -s on the right.
struct Pairing : ::testing::Test {
    CaptureBuffers buffers{kRate, 2};
    CaptureCallback callback{buffers, 2};
    CyclePairer pairer{callback, 2, 2, kRate};

    void mic(const CycleStamp& at, float m, uint32_t frames = kQuantum) {
        const std::vector<float> samples(frames * 2, m);
        pairer.offer(CyclePairer::kMic, at, samples.data(),
                     static_cast<uint32_t>(samples.size() * sizeof(float)));
    }
    void system(const CycleStamp& at, float s, uint32_t frames = kQuantum) {
        std::vector<float> samples;
        for (uint32_t f = 0; f < frames; ++f) samples.insert(samples.end(), {s, -s});
        pairer.offer(CyclePairer::kSystem, at, samples.data(),
                     static_cast<uint32_t>(samples.size() * sizeof(float)));
    }
    // The microphone ring as one value per block of kQuantum frames (checking the block is
    // uniform).
    std::vector<float> micBlocks() { return blocks(drain(buffers.micRing()), 1); }
    std::vector<float> systemLeftBlocks() { return blocks(drain(buffers.systemRing()), 2); }

    static std::vector<float> blocks(const std::vector<float>& samples, size_t channels) {
        std::vector<float> out;
        const size_t block = kQuantum * channels;
        EXPECT_EQ(samples.size() % block, 0u);
        for (size_t b = 0; b + block <= samples.size(); b += block) {
            for (size_t i = b; i < b + block; i += channels)
                EXPECT_EQ(samples[i], samples[b]) << "sample " << i;
            out.push_back(samples[b]);
        }
        return out;
    }
};

TEST_F(Pairing, BlocksOfOneCyclePairInEitherOrder) {
    mic(stamp(0), 0.1f);
    system(stamp(0), 0.5f);
    system(stamp(256), 0.6f);
    mic(stamp(256), 0.2f);

    EXPECT_EQ(pairer.pairedCycles(), 2u);
    EXPECT_EQ(pairer.loneBlocks(), 0u);
    EXPECT_EQ(micBlocks(), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(systemLeftBlocks(), (std::vector<float>{0.5f, 0.6f}));
    EXPECT_TRUE(events(buffers).empty());
    EXPECT_EQ(quorel_engine_first_frame_nanos(buffers.engineStats()), stamp(0).nanos);
}

TEST_F(Pairing, BlocksBeforeTheFirstPairAreDropped) {
    system(stamp(0), 0.9f);
    mic(stamp(256), 0.1f);  // the lone system block goes; this one is held
    system(stamp(256), 0.5f);

    EXPECT_EQ(pairer.droppedBeforeStart(), 1u);
    EXPECT_EQ(micBlocks(), (std::vector<float>{0.1f}));
    EXPECT_EQ(systemLeftBlocks(), (std::vector<float>{0.5f}));
    EXPECT_EQ(quorel_engine_first_frame_nanos(buffers.engineStats()), stamp(256).nanos);
    EXPECT_TRUE(events(buffers).empty());
}

TEST_F(Pairing, MissingSideIsDeliveredAsSilenceOneBlockLaterWithoutStalling) {
    mic(stamp(0), 0.1f);
    system(stamp(0), 0.5f);
    mic(stamp(256), 0.2f);  // its system block never comes
    mic(stamp(512), 0.3f);
    system(stamp(512), 0.7f);
    system(stamp(768), 0.8f);  // its microphone block comes from another driver
    mic(stamp(768, 41), 0.4f);
    ASSERT_EQ(quorel_ring_available(buffers.micRing()), 4 * kQuantum)
        << "the last block is still held";
    system(stamp(1024, 41), 0.9f);

    EXPECT_EQ(pairer.pairedCycles(), 2u);
    EXPECT_EQ(pairer.loneBlocks(), 3u);
    EXPECT_EQ(micBlocks(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.0f, 0.4f}));
    EXPECT_EQ(systemLeftBlocks(), (std::vector<float>{0.5f, 0.0f, 0.7f, 0.8f, 0.0f}));
    const auto logged = events(buffers);
    // Each missing block is a gap on its own track, not a layout fault.
    ASSERT_EQ(logged.size(), 3u);
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].type, static_cast<uint32_t>(QUOREL_EVENT_GAP));
        EXPECT_EQ(logged[i].frames, kQuantum);
    }
    EXPECT_EQ(logged[0].track, static_cast<uint32_t>(QUOREL_TRACK_SECOND));
    EXPECT_EQ(logged[1].track, static_cast<uint32_t>(QUOREL_TRACK_FIRST));
    EXPECT_EQ(logged[2].track, static_cast<uint32_t>(QUOREL_TRACK_SECOND));
    EXPECT_EQ(logged[0].position, 256u);
    EXPECT_EQ(logged[1].position, 768u);
    EXPECT_EQ(logged[2].position, 1024u);
}

TEST_F(Pairing, BlockIsNotHeldWhileTheOtherStreamIsNotStreaming) {
    mic(stamp(0), 0.1f);
    system(stamp(0), 0.5f);
    pairer.setStreaming(CyclePairer::kMic, false);
    system(stamp(256), 0.6f);
    EXPECT_EQ(quorel_ring_available(buffers.micRing()), 2 * kQuantum);
    pairer.setStreaming(CyclePairer::kMic, true);
    system(stamp(512), 0.7f);
    EXPECT_EQ(quorel_ring_available(buffers.micRing()), 2 * kQuantum) << "held for its pair again";
    mic(stamp(512), 0.3f);
    EXPECT_EQ(micBlocks(), (std::vector<float>{0.1f, 0.0f, 0.3f}));
    EXPECT_EQ(systemLeftBlocks(), (std::vector<float>{0.5f, 0.6f, 0.7f}));
}

TEST_F(Pairing, FramesOfOneSideOnlyAreALayoutFaultNotAStall) {
    mic(stamp(0), 0.1f);
    system(stamp(0), 0.5f,
           kQuantum / 2);  // half a block: unreadable against the microphone's count
    EXPECT_EQ(micBlocks(), (std::vector<float>{0.1f}));
    EXPECT_EQ(systemLeftBlocks(), (std::vector<float>{0.0f}));
    const auto logged = events(buffers);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().type, static_cast<uint32_t>(QUOREL_EVENT_MALFORMED));
}

TEST(CycleTimeline, CountsDeliveredFramesAndAddsOnlyCyclesMissedOnTheSameDriver) {
    struct Step {
        CycleStamp stamp;
        uint32_t frames;
        double expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"contiguous cycles",
         {{stamp(5000), 256, 0}, {stamp(5256), 256, 256}, {stamp(5512), 128, 512}}},
        {"a missed cycle becomes a gap",
         {{stamp(0), 256, 0}, {stamp(512), 256, 512}, {stamp(768), 256, 768}}},
        {"driver change: its position does not count",
         {{stamp(0), 256, 0}, {stamp(900000, 41), 256, 256}, {stamp(900256, 41), 256, 512}}},
        {"position going back", {{stamp(1000), 256, 0}, {stamp(0), 256, 256}}},
        {"driver at another rate",
         {{stamp(0, 40, 44100), 256, 0}, {stamp(1024, 40, 44100), 256, 256}}},
        {"no position", {{stamp(0), 256, 0}, {CycleStamp{}, 256, 256}, {stamp(4096), 256, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleTimeline timeline(kRate);
        for (const Step& step : c.steps)
            EXPECT_EQ(timeline.place(step.stamp, step.frames), step.expected);
    }
}

}  // namespace
}  // namespace quorel
