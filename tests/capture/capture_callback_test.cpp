// The capture's real-time callback over synthetic buffer lists: mixing, layout checks, gaps,
// overflow and the counters, read back through the rings and the event queue.

#include "capture/capture_callback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "capture/capture_setup_error.h"

#include "ring_contents.h"

namespace quorel {
namespace {

using testing::drain;
using testing::events;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The buffer points into `samples` without owning it, so the vector must outlive the call; the
// byte size is samples × 4, which the callback turns back into frames by the channel count.
CaptureInputBuffer bufferOf(const std::vector<float>& samples, uint32_t channels) {
    return {channels, samples.data(), static_cast<uint32_t>(samples.size() * sizeof(float))};
}

void expectEvent(const quorel_event& event, uint32_t type, uint32_t track, uint64_t position,
                 uint64_t frames) {
    EXPECT_EQ(event.type, type);
    EXPECT_EQ(event.track, track);
    EXPECT_EQ(event.position, position);
    EXPECT_EQ(event.frames, frames);
}

// A capture of `micChannels` microphone channels and a stereo system track. A low rate gives
// small rings (30 s at 100 Hz: 4096 frames each) for the overflow cases.
struct Capture {
    // `buffers` is declared before `callback`, so it is built first and already exists when the
    // callback is handed it.
    explicit Capture(uint32_t micChannels, double rate = 48000)
        : buffers(rate, 2), callback(buffers, micChannels) {}

    // A missing sample time gives the callback nothing to compare, so no gap can be found (see the
    // "no sample time" case below); a missing host time leaves the first-frame time untouched.
    void run(const std::vector<CaptureInputBuffer>& list,
             std::optional<double> sampleTime = std::nullopt,
             std::optional<uint64_t> hostNanos = std::nullopt) {
        callback.process(CaptureInput{list, sampleTime, hostNanos});
    }
    // `frames` frames of a constant mono microphone value and a constant stereo system pair.
    void runConstant(uint32_t frames, float mic, float left, float right,
                     std::optional<double> sampleTime) {
        // The microphone buffer is mono, and the system buffer interleaves left and right per
        // frame.
        const std::vector<float> micSamples(frames, mic);
        std::vector<float> system;
        for (uint32_t f = 0; f < frames; ++f) system.insert(system.end(), {left, right});
        run({bufferOf(micSamples, 1), bufferOf(system, 2)}, sampleTime);
    }

    CaptureBuffers buffers;
    CaptureCallback callback;
};

// Worked example for three channels: (0.3 + 0.3 + 0.6) / 3 = 0.4 and (-0.9 + 0 + 0) / 3 = -0.3.
// Non-finite samples count as 0 before the mix, so (0 + 0.4) / 2 = 0.2 and (0 - 0.2) / 2 = -0.1.
// Clamping holds a single channel to [-1, 1].
TEST(CaptureCallback, MixesMicrophoneChannelsAndKeepsSystemChannels) {
    struct Case {
        const char* name;
        uint32_t micChannels;
        std::vector<float> micFrames;    // interleaved, 2 frames
        std::vector<float> expectedMic;  // 2 frames
    };
    const std::vector<Case> cases = {
        {"two channels are averaged", 2, {0.2f, 0.4f, -0.5f, 0.1f}, {0.3f, -0.2f}},
        {"one channel is kept", 1, {0.25f, -0.75f}, {0.25f, -0.75f}},
        {"one channel is clamped", 1, {1.5f, -3.0f}, {1.0f, -1.0f}},
        {"three channels scale by a third",
         3,
         {0.3f, 0.3f, 0.6f, -0.9f, 0.0f, 0.0f},
         {0.4f, -0.3f}},
        {"non-finite samples count as silence", 2, {kNaN, 0.4f, kInf, -0.2f}, {0.2f, -0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture(c.micChannels);
        // The NaN in the system pair is expected back as 0.0, and the system peak is 0.6, from
        // |-0.6|.
        const std::vector<float> system = {0.1f, -0.6f, kNaN, 0.3f};
        capture.run({bufferOf(c.micFrames, c.micChannels), bufferOf(system, 2)});

        const auto mic = drain(capture.buffers.micRing());
        ASSERT_EQ(mic.size(), 2u);
        EXPECT_NEAR(mic[0], c.expectedMic[0], 1e-6);
        EXPECT_NEAR(mic[1], c.expectedMic[1], 1e-6);
        EXPECT_EQ(drain(capture.buffers.systemRing()),
                  (std::vector<float>{0.1f, -0.6f, 0.0f, 0.3f}));
        // The microphone peak is taken after mixing and clamping: the larger absolute value of the
        // two expected output frames.
        EXPECT_NEAR(quorel_stats_take_peak(capture.buffers.micStats()),
                    std::max(std::fabs(c.expectedMic[0]), std::fabs(c.expectedMic[1])), 1e-6);
        EXPECT_FLOAT_EQ(quorel_stats_take_peak(capture.buffers.systemStats()), 0.6f);
        EXPECT_TRUE(events(capture.buffers).empty());
        EXPECT_EQ(capture.callback.timelineFrames(), 2u);
    }
}

// Each case follows three silent frames, so a layout event reports position 3 and 2 frames, and
// the timeline always reaches 5. The frames are written even when the layout is faulty. Unreadable
// parts become silence: null system data of 16 bytes (2 frames × 2 channels × 4 bytes), or a
// system buffer of 1 frame against the microphone's 2.
TEST(CaptureCallback, LayoutEventsStillWriteTheFramesWithUnreadableChannelsSilent) {
    const std::vector<float> three = {0.5f, 0.1f, 0.2f, -0.5f, -0.1f, -0.2f};
    const std::vector<float> four = {0.5f, 0.1f, 0.2f, 0.9f, -0.5f, -0.1f, -0.2f, 0.9f};
    const std::vector<float> mono = {0.5f, -0.5f};
    const std::vector<float> stereo = {0.1f, 0.2f, -0.1f, -0.2f};
    const std::vector<float> stereoShort = {0.1f, 0.2f};
    struct Case {
        const char* name;
        std::vector<CaptureInputBuffer> list;
        bool layoutEvent;
        std::vector<float> expectedMic;
        std::vector<float> expectedSystem;
    };
    const std::vector<Case> cases = {
        {"one buffer of 3 channels: mic 1 + system 2",
         {bufferOf(three, 3)},
         false,
         {0.5f, -0.5f},
         stereo},
        {"one buffer of 4 channels: the 4th is ignored",
         {bufferOf(four, 4)},
         true,
         {0.5f, -0.5f},
         stereo},
        {"system buffer missing", {bufferOf(mono, 1)}, true, {0.5f, -0.5f}, {0, 0, 0, 0}},
        {"empty buffers between are skipped",
         {bufferOf(mono, 1), {0, nullptr, 0}, bufferOf(stereo, 2)},
         false,
         {0.5f, -0.5f},
         stereo},
        {"null system data",
         {bufferOf(mono, 1), {2, nullptr, 16}},
         true,
         {0.5f, -0.5f},
         {0, 0, 0, 0}},
        {"system buffer of the wrong size",
         {bufferOf(mono, 1), bufferOf(stereoShort, 2)},
         true,
         {0.5f, -0.5f},
         {0, 0, 0, 0}},
        {"null microphone data: frame count still from its size",
         {{1, nullptr, 8}, bufferOf(stereo, 2)},
         true,
         {0, 0},
         stereo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture(1);
        // The drains empty the rings, so the checks below see only the second block's samples.
        capture.runConstant(3, 0, 0, 0, std::nullopt);  // moves the timeline to 3
        drain(capture.buffers.micRing());
        drain(capture.buffers.systemRing());
        capture.run(c.list);

        EXPECT_EQ(drain(capture.buffers.micRing()), c.expectedMic);
        EXPECT_EQ(drain(capture.buffers.systemRing()), c.expectedSystem);
        const auto logged = events(capture.buffers);
        if (c.layoutEvent) {
            ASSERT_EQ(logged.size(), 1u);
            expectEvent(logged[0], QUOREL_EVENT_MALFORMED, QUOREL_TRACK_BOTH, 3, 2);
        } else {
            EXPECT_TRUE(logged.empty());
        }
        EXPECT_EQ(capture.callback.timelineFrames(), 5u);
    }
}

// The fourth field marks a buffer as missing. Its data is written as silence, and one gap event
// names the track involved: first for the microphone, second for the system track, both when both
// are missing. There is never a malformed event.
TEST(CaptureCallback, AMissingBlockIsSilenceAndAGapOnItsTrackNotALayoutFault) {
    const std::vector<float> mono = {0.5f, -0.5f};
    const std::vector<float> stereo = {0.1f, 0.2f, -0.1f, -0.2f};
    const CaptureInputBuffer missingMic{1, nullptr, 8, true};
    const CaptureInputBuffer missingSystem{2, nullptr, 16, true};
    struct Case {
        const char* name;
        std::vector<CaptureInputBuffer> list;
        uint32_t track;
        std::vector<float> expectedMic;
        std::vector<float> expectedSystem;
    };
    const std::vector<Case> cases = {
        {"system missing",
         {bufferOf(mono, 1), missingSystem},
         QUOREL_TRACK_SECOND,
         mono,
         {0, 0, 0, 0}},
        {"microphone missing",
         {missingMic, bufferOf(stereo, 2)},
         QUOREL_TRACK_FIRST,
         {0, 0},
         stereo},
        {"both missing", {missingMic, missingSystem}, QUOREL_TRACK_BOTH, {0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture(1);
        capture.runConstant(3, 0, 0, 0, std::nullopt);
        drain(capture.buffers.micRing());
        drain(capture.buffers.systemRing());
        capture.run(c.list);

        EXPECT_EQ(drain(capture.buffers.micRing()), c.expectedMic);
        EXPECT_EQ(drain(capture.buffers.systemRing()), c.expectedSystem);
        const auto logged = events(capture.buffers);
        ASSERT_EQ(logged.size(), 1u);
        expectEvent(logged[0], QUOREL_EVENT_GAP, c.track, 3, 2);
        EXPECT_EQ(capture.callback.timelineFrames(), 5u);
    }
}

// The first block of 256 frames starts at sample time 1000, so the next is expected at 1256. It
// arrives at 1736, leaving 480 frames of silence at timeline 256; the total is 256 + 480 + 256 =
// 992 frames.
TEST(CaptureCallback, SampleTimeJumpIsFilledWithSilenceOnBothTracks) {
    Capture capture(1);
    capture.runConstant(256, 0.5f, 0.25f, -0.25f, 1000.0);
    capture.runConstant(256, 0.5f, 0.25f, -0.25f, 1000.0 + 256 + 480);

    const auto logged = events(capture.buffers);
    ASSERT_EQ(logged.size(), 1u);
    expectEvent(logged[0], QUOREL_EVENT_GAP, QUOREL_TRACK_BOTH, 256, 480);
    EXPECT_EQ(capture.callback.timelineFrames(), 256u + 480u + 256u);

    const auto mic = drain(capture.buffers.micRing());
    const auto system = drain(capture.buffers.systemRing());
    ASSERT_EQ(mic.size(), 992u);
    ASSERT_EQ(system.size(), 992u * 2);
    for (size_t f = 0; f < mic.size(); ++f) {
        const bool silent = f >= 256 && f < 736;
        ASSERT_EQ(mic[f], silent ? 0.0f : 0.5f) << "frame " << f;
        ASSERT_EQ(system[2 * f], silent ? 0.0f : 0.25f) << "frame " << f;
        ASSERT_EQ(system[2 * f + 1], silent ? 0.0f : -0.25f) << "frame " << f;
    }
}

// Only the whole-frame part of a forward difference counts: 128.6 - 128 = 0.6 gives no gap, and
// 130.9 - 128 = 2.9 gives 2. Backward, missing and NaN times give none. The system ring counts
// samples, twice the frames.
TEST(CaptureCallback, OnlyWholeForwardJumpsAreGaps) {
    struct Case {
        const char* name;
        std::optional<double> secondTime;
        uint64_t gapFrames;  // 0: no gap
    };
    const std::vector<Case> cases = {
        {"contiguous", 128.0, 0},
        {"sub-frame difference", 128.6, 0},
        {"backwards", 10.0, 0},
        {"no sample time", std::nullopt, 0},
        {"not finite", std::numeric_limits<double>::quiet_NaN(), 0},
        {"one frame", 129.0, 1},
        {"fractional part is cut", 130.9, 2},
        {"larger than one scratch block", 128.0 + 40000, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture(1);
        capture.runConstant(128, 0.1f, 0.1f, 0.1f, 0.0);
        capture.runConstant(128, 0.1f, 0.1f, 0.1f, c.secondTime);
        const auto logged = events(capture.buffers);
        if (c.gapFrames == 0) {
            EXPECT_TRUE(logged.empty());
        } else {
            ASSERT_EQ(logged.size(), 1u);
            expectEvent(logged[0], QUOREL_EVENT_GAP, QUOREL_TRACK_BOTH, 128, c.gapFrames);
        }
        EXPECT_EQ(capture.callback.timelineFrames(), 256u + c.gapFrames);
        EXPECT_EQ(quorel_ring_available(capture.buffers.micRing()), 256u + c.gapFrames);
        EXPECT_EQ(quorel_ring_available(capture.buffers.systemRing()), 2 * (256u + c.gapFrames));
    }
}

// At 100 Hz the rings hold 4096 frames, so four blocks of 1024 fill both. Draining only the
// microphone leaves the system ring full, so the next block is dropped from both tracks.
TEST(CaptureCallback, FullSystemRingDropsTheBlockFromBothTracksAndTheTimelineResumesThere) {
    Capture capture(1, 100);  // rings of 4096 frames
    for (int i = 0; i < 4; ++i) capture.runConstant(1024, 0.1f, 0.1f, 0.1f, 1024.0 * i);
    drain(capture.buffers.micRing());  // only the system ring stays full
    EXPECT_TRUE(events(capture.buffers).empty());

    capture.runConstant(512, 0.7f, 0.7f, 0.7f, 4096.0);
    auto logged = events(capture.buffers);
    ASSERT_EQ(logged.size(), 1u);
    expectEvent(logged[0], QUOREL_EVENT_OVERFLOW, QUOREL_TRACK_SECOND, 4096, 512);
    EXPECT_EQ(quorel_ring_available(capture.buffers.micRing()), 0u);
    // The timeline stays at 4096 and is not advanced by the dropped 512 frames. The next block,
    // stamped 4608, is not reported as a gap, and it is written from 4096.
    EXPECT_EQ(capture.callback.timelineFrames(), 4096u);

    drain(capture.buffers.systemRing());
    capture.runConstant(256, 0.3f, 0.3f, 0.3f, 4096.0 + 512);
    EXPECT_TRUE(events(capture.buffers).empty()) << "the dropped block is not a gap";
    EXPECT_EQ(capture.callback.timelineFrames(), 4096u + 256);
    EXPECT_EQ(drain(capture.buffers.micRing()), std::vector<float>(256, 0.3f));
}

// The 20000-frame jump is reported as a gap, and it exceeds the 3096 free frames of the 4096-frame
// rings. An overflow event with the same position and length follows, and no silence is kept.
TEST(CaptureCallback, GapLargerThanTheRingsStopsFillingWithAnOverflowEvent) {
    Capture capture(1, 100);  // rings of 4096 frames
    capture.runConstant(1000, 0.1f, 0.1f, 0.1f, 0.0);
    capture.runConstant(100, 0.1f, 0.1f, 0.1f, 1000.0 + 20000);

    const auto logged = events(capture.buffers);
    ASSERT_EQ(logged.size(), 2u);
    expectEvent(logged[0], QUOREL_EVENT_GAP, QUOREL_TRACK_BOTH, 1000, 20000);
    expectEvent(logged[1], QUOREL_EVENT_OVERFLOW, QUOREL_TRACK_BOTH, 1000, 20000);
    // The block itself still fits behind the audio already stored.
    EXPECT_EQ(capture.callback.timelineFrames(), 1100u);
    EXPECT_EQ(quorel_ring_available(capture.buffers.micRing()), 1100u);
}

// All four calls count as callbacks. Three are empty: no buffers, a zero-channel buffer, and
// zero-byte buffers. The oversized one is not empty, yet it writes nothing, raises no event, and
// its host time of 5 is not taken as the first-frame time.
TEST(CaptureCallback, EmptyAndOversizedCallbacksAreCountedButWriteNothing) {
    Capture capture(1);
    const std::vector<float> huge((CaptureBuffers::kScratchFrames + 1) * 2, 0.5f);
    const std::vector<float> hugeMic(CaptureBuffers::kScratchFrames + 1, 0.5f);
    capture.run({});
    capture.run({{0, nullptr, 64}});
    capture.run({bufferOf({}, 1), bufferOf({}, 2)});
    capture.run({bufferOf(hugeMic, 1), bufferOf(huge, 2)}, 0.0, 5);

    EXPECT_EQ(quorel_engine_callbacks(capture.buffers.engineStats()), 4u);
    EXPECT_EQ(quorel_engine_empty_callbacks(capture.buffers.engineStats()), 3u);
    EXPECT_EQ(quorel_engine_first_frame_nanos(capture.buffers.engineStats()), 0u);
    EXPECT_EQ(quorel_ring_available(capture.buffers.micRing()), 0u);
    EXPECT_TRUE(events(capture.buffers).empty());

    // The largest block that fits the scratch space is taken whole.
    const std::vector<float> most(CaptureBuffers::kScratchFrames * 2, 0.5f);
    const std::vector<float> mostMic(CaptureBuffers::kScratchFrames, 0.5f);
    capture.run({bufferOf(mostMic, 1), bufferOf(most, 2)});
    EXPECT_EQ(capture.callback.timelineFrames(), CaptureBuffers::kScratchFrames);
}

// A block without a host time leaves the first-frame time at 0. The first host time given,
// 123456789, then stays even when a later call gives another.
TEST(CaptureCallback, FirstFrameTimeIsTheFirstHostTimeSeen) {
    Capture capture(1);
    capture.runConstant(64, 0, 0, 0, std::nullopt);
    EXPECT_EQ(quorel_engine_first_frame_nanos(capture.buffers.engineStats()), 0u);
    const std::vector<float> mic(64, 0), system(128, 0);
    capture.run({bufferOf(mic, 1), bufferOf(system, 2)}, 64.0, 123456789);
    capture.run({bufferOf(mic, 1), bufferOf(system, 2)}, 128.0, 987654321);
    EXPECT_EQ(quorel_engine_first_frame_nanos(capture.buffers.engineStats()), 123456789u);
}

TEST(CaptureBuffers, RingsHoldThirtySecondsAndImpossibleSizesAreOutOfMemory) {
    const CaptureBuffers buffers(48000, 2);
    // 30 s at 48 kHz is 1,440,000 frames, rounded up to 2^21 = 2097152; the stereo system ring
    // holds twice as many samples. Likewise 3000 frames at 100 Hz become 4096.
    EXPECT_EQ(quorel_ring_capacity(buffers.micRing()), 2097152u);
    EXPECT_EQ(quorel_ring_capacity(buffers.systemRing()), 4194304u);
    // Zero, negative, NaN and 1e9 Hz (3e10 frames for 30 s) all raise CaptureSetupError with the
    // same message.
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e9}) {
        SCOPED_TRACE(rate);
        try {
            CaptureBuffers impossible(rate, 2);
            FAIL() << "no error";
        } catch (const CaptureSetupError& error) {
            EXPECT_EQ(error.description(), "Out of memory for capture buffers");
        }
    }
}

}  // namespace
}  // namespace quorel
