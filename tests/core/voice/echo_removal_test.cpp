#include "core/voice/echo_removal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorel {
namespace {

constexpr std::uint64_t kStart = 5'000'000'000;  // host time of the first microphone sample
constexpr std::uint64_t kSampleNanos = 62'500;
constexpr std::size_t kFrame = EchoCanceller::frameSamples;
// The far end's lead over the microphone, in samples (30 ms).
constexpr std::size_t kLead = EchoRemoval::farEndLeadNanos / kSampleNanos;

// Subtracts from each microphone frame the far-end frame it was paired with and keeps every far
// frame it was given: with far-end samples numbered by their time, what comes out tells exactly
// which far-end audio went with which microphone audio.
class SubtractingCanceller : public EchoCanceller {
  public:
    explicit SubtractingCanceller(std::vector<std::vector<float>>& farFrames)
        : farFrames_(farFrames) {}
    void addFarEnd(std::span<const float, frameSamples> frame) override {
        farFrames_.emplace_back(frame.begin(), frame.end());
    }
    void process(std::span<float, frameSamples> frame) override {
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] -= farFrames_.back()[i];
    }

  private:
    std::vector<std::vector<float>>& farFrames_;
};

// Samples whose value is their number counted from `first` (exact in a float up to 2^24).
std::vector<float> numbered(std::size_t first, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(first + i);
    return samples;
}

std::uint64_t nanosAt(std::size_t sample) {
    return kStart + sample * kSampleNanos;
}

struct Fixture {
    std::vector<std::vector<float>> farFrames;
    EchoRemoval removal{std::make_unique<SubtractingCanceller>(farFrames)};
};

TEST(EchoRemoval, PairsEachMicrophoneFrameWithTheFarEndAheadOfItsTime) {
    Fixture fixture;
    // Both streams numbered on one timeline: far-end sample n and microphone sample n were
    // captured at the same moment. The far end arrives in blocks of a different size.
    for (std::size_t at = 0; at < 4000; at += 1000)
        fixture.removal.addFarEnd(numbered(at, 1000), nanosAt(at));
    std::vector<float> heard;
    for (std::size_t at = 0; at < 1600; at += 400) {
        const auto piece = fixture.removal.addMicrophone(numbered(at, 400), nanosAt(at));
        if (heard.empty()) {
            EXPECT_EQ(piece.hostNanos, nanosAt(0));
        }
        heard.insert(heard.end(), piece.samples.begin(), piece.samples.end());
    }

    ASSERT_EQ(heard.size(), 1600u);
    ASSERT_EQ(fixture.farFrames.size(), 10u);
    // Microphone sample n went with far-end sample n + lead, so n − (n + lead) comes out.
    for (const float sample : heard) EXPECT_EQ(sample, -static_cast<float>(kLead));
}

TEST(EchoRemoval, MicrophoneWaitsForTheFarEndAndThenForNoMore) {
    Fixture fixture;
    fixture.removal.addFarEnd(numbered(0, kFrame), nanosAt(0));
    // 480 ms of microphone: beyond the first frame the far end has not arrived yet.
    auto piece = fixture.removal.addMicrophone(numbered(0, 48 * kFrame), nanosAt(0));
    EXPECT_TRUE(piece.samples.empty());

    // The far end catches up: all of it goes out, each frame with its own far end.
    fixture.removal.addFarEnd(numbered(kFrame, 60 * kFrame), nanosAt(kFrame));
    piece = fixture.removal.addMicrophone({}, nanosAt(48 * kFrame));
    ASSERT_EQ(piece.samples.size(), 48 * kFrame);
    EXPECT_EQ(piece.hostNanos, nanosAt(0));
    EXPECT_EQ(piece.samples.back(), -static_cast<float>(kLead));

    // Then the far end stops (the output fell silent) at frame 61. Microphone frames that have
    // their far end (up to frame 57, the far end being 30 ms ahead) go out paired.
    piece = fixture.removal.addMicrophone(numbered(48 * kFrame, 30 * kFrame), nanosAt(48 * kFrame));
    EXPECT_EQ(piece.samples.size(), 10 * kFrame);
    ASSERT_FALSE(piece.samples.empty());
    EXPECT_EQ(piece.samples.back(), -static_cast<float>(kLead)) << "paired with the far end";
    // The rest waits at most 500 ms; heard up to frame 112, over 500 ms past the far end's end,
    // the far end counts as stopped: all of it goes out, with silence as the far end.
    piece = fixture.removal.addMicrophone(numbered(78 * kFrame, 34 * kFrame), nanosAt(78 * kFrame));
    EXPECT_EQ(piece.hostNanos, nanosAt(58 * kFrame));
    ASSERT_EQ(piece.samples.size(), 54 * kFrame);
    EXPECT_EQ(piece.samples.back(), static_cast<float>(112 * kFrame - 1))
        << "far end of silence: the microphone as it was";
    // From now on nothing waits for it.
    piece =
        fixture.removal.addMicrophone(numbered(112 * kFrame, 5 * kFrame), nanosAt(112 * kFrame));
    EXPECT_EQ(piece.samples.size(), 5 * kFrame);
    // Until it comes back.
    fixture.removal.addFarEnd(numbered(117 * kFrame, kFrame), nanosAt(117 * kFrame));
    piece =
        fixture.removal.addMicrophone(numbered(117 * kFrame, 5 * kFrame), nanosAt(117 * kFrame));
    EXPECT_TRUE(piece.samples.empty());
}

TEST(EchoRemoval, FillsAGapInTheFarEndWithSilence) {
    Fixture fixture;
    fixture.removal.addFarEnd(numbered(0, 10 * kFrame), nanosAt(0));
    // 200 ms missing from the far end (the output was suspended).
    fixture.removal.addFarEnd(numbered(30 * kFrame, 20 * kFrame), nanosAt(30 * kFrame));
    const auto piece = fixture.removal.addMicrophone(numbered(0, 40 * kFrame), nanosAt(0));

    ASSERT_EQ(piece.samples.size(), 40 * kFrame);
    for (std::size_t n = 0; n < piece.samples.size(); ++n) {
        const std::size_t far = n + kLead;
        const bool inGap = far >= 10 * kFrame && far < 30 * kFrame;
        EXPECT_EQ(piece.samples[n], inGap ? static_cast<float>(n) : -static_cast<float>(kLead))
            << "sample " << n;
        if (HasFailure()) break;
    }
}

TEST(EchoRemoval, LeavesTheMicrophoneAloneUntilTheFarEndIsHeard) {
    Fixture fixture;
    const auto piece = fixture.removal.addMicrophone(numbered(0, 1000), nanosAt(0));
    // Whole frames only; the rest waits for the next block.
    ASSERT_EQ(piece.samples.size(), 960u);
    EXPECT_EQ(piece.samples, numbered(0, 960));
    EXPECT_TRUE(fixture.farFrames.empty());
}

TEST(EchoRemoval, StartsTheFarEndAfreshWhenItsTimeJumpsBack) {
    Fixture fixture;
    fixture.removal.addFarEnd(numbered(1000, 10 * kFrame), nanosAt(1000));
    // The stream restarted on an earlier time: what it had is dropped, the new time counts.
    fixture.removal.addFarEnd(numbered(0, 20 * kFrame), nanosAt(0));
    const auto piece = fixture.removal.addMicrophone(numbered(0, 10 * kFrame), nanosAt(0));
    ASSERT_EQ(piece.samples.size(), 10 * kFrame);
    for (const float sample : piece.samples) EXPECT_EQ(sample, -static_cast<float>(kLead));
}

}  // namespace
}  // namespace quorel
