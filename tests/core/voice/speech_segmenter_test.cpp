#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/voice/speech_segmenter.h"

namespace quorel {
namespace {

using Utterance = SpeechSegmenter::Utterance;
constexpr std::size_t kFrame = SpeechSegmenter::frameLength;
constexpr std::uint64_t kFrameNanos = 30'000'000;
constexpr std::uint64_t kNanosPerSample = 62'500;
constexpr std::uint64_t kStart = 5'000'000'000;
// A frame's level is measured over 480 samples; 500 Hz fits exactly 15 periods in it.
constexpr double kToneHz = 500;
constexpr double kSpeechDb = -20;

// A synthetic 16 kHz test signal, built frame by frame.
class Signal {
  public:
    Signal& silence(int frames) {
        samples.insert(samples.end(), static_cast<std::size_t>(frames) * kFrame, 0.0f);
        return *this;
    }
    // A sine whose mean square is `db` dB (full scale = 1.0).
    Signal& tone(int frames, double db = kSpeechDb) {
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, db / 20.0);
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * kFrame; ++i) {
            const double phase = 2 * std::numbers::pi * kToneHz * static_cast<double>(i) / 16000;
            samples.push_back(static_cast<float>(amplitude * std::sin(phase)));
        }
        return *this;
    }
    // White noise, uniform in ±a, whose mean square is `db` dB.
    Signal& noise(int frames, double db) {
        const double a = std::sqrt(3.0) * std::pow(10.0, db / 20.0);
        std::uniform_real_distribution<double> dist(-a, a);
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * kFrame; ++i) {
            samples.push_back(static_cast<float>(dist(random)));
        }
        return *this;
    }
    // Speech-like sound: loud frames with a quiet one every 600 ms, as between words. (A
    // perfectly steady tone would, after ten seconds, become the noise floor.)
    Signal& speech(int frames) {
        for (int i = 0; i < frames; ++i) i % 20 == 19 ? silence(1) : tone(1);
        return *this;
    }
    // Loud ('L') and quiet ('q') frames as a pattern string.
    Signal& pattern(const std::string& frames) {
        for (char c : frames) c == 'L' ? tone(1) : silence(1);
        return *this;
    }
    // Adds `other` sample by sample from frame `atFrame` on (the tail must fit).
    Signal& mix(const Signal& other, int atFrame) {
        const std::size_t at = static_cast<std::size_t>(atFrame) * kFrame;
        for (std::size_t i = 0; i < other.samples.size(); ++i) samples[at + i] += other.samples[i];
        return *this;
    }
    std::size_t frames() const { return samples.size() / kFrame; }

    std::vector<float> samples;
    std::mt19937 random{42};
};

// An utterance together with the number of input samples fed when it came out.
struct Emitted {
    Utterance utterance;
    std::size_t fedSamples = 0;
};

// Feeds the signal in blocks of `chunk` samples, each stamped with its host time as a capture
// callback would, starting at `start`.
std::vector<Emitted> feedAll(SpeechSegmenter& segmenter, const std::vector<float>& samples,
                             std::size_t chunk, std::uint64_t start = kStart) {
    std::vector<Emitted> out;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        const std::size_t n = std::min(chunk, samples.size() - at);
        for (auto& u :
             segmenter.feed(std::span(samples).subspan(at, n), start + at * kNanosPerSample))
            out.push_back({std::move(u), at + n});
    }
    return out;
}

std::vector<Utterance> utterancesOf(const std::vector<Emitted>& emitted) {
    std::vector<Utterance> out;
    for (const auto& e : emitted) out.push_back(e.utterance);
    return out;
}

// The host time at which frame number `frames` (counted from 1) of the stream ended.
std::uint64_t endOfFrame(std::size_t frames, std::uint64_t start = kStart) {
    return start + frames * kFrameNanos;
}

TEST(SpeechSegmenter, DigitalSilenceIsNeverLoudAndPullsTheFloorTowardsMinus90) {
    SpeechSegmenter segmenter;
    EXPECT_FLOAT_EQ(segmenter.currentNoiseDb(), -60.0f);

    // −120 dB is clamped at −90 for the floor: 0.95 × −60 + 0.05 × −90.
    EXPECT_TRUE(segmenter.feed(Signal().silence(1).samples, kStart).empty());
    EXPECT_NEAR(segmenter.currentNoiseDb(), -61.5, 1e-4);

    const auto emitted = feedAll(segmenter, Signal().silence(400).samples, 1600);
    EXPECT_TRUE(emitted.empty());
    EXPECT_FALSE(segmenter.inSpeech());
    EXPECT_NEAR(segmenter.currentNoiseDb(), -90.0, 0.01);
    EXPECT_GE(segmenter.currentNoiseDb(), -90.0f);
}

TEST(SpeechSegmenter, OnsetNeedsTwoConsecutiveLoudFrames) {
    // Frame by frame: the input ('L' loud, 'q' quiet) and whether speech is being collected
    // afterwards ('S').
    struct Case {
        std::string input;
        std::string inSpeech;
    };
    const std::vector<Case> cases = {
        {"qqqqLqqqLqLqLq", ".............."},
        {"qqqLL", "....S"},
        {"LqLL", "...S"},
        {"LL", ".S"},
        {"qLqqLLLq", ".....SSS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        SpeechSegmenter segmenter;
        feedAll(segmenter, Signal().silence(100).samples, kFrame);
        Signal frames = Signal().pattern(c.input);
        std::string seen;
        for (std::size_t i = 0; i < frames.frames(); ++i) {
            segmenter.feed(std::span(frames.samples).subspan(i * kFrame, kFrame),
                           kStart + (100 + i) * kFrameNanos);
            seen += segmenter.inSpeech() ? 'S' : '.';
        }
        EXPECT_EQ(seen, c.inSpeech);
    }
}

TEST(SpeechSegmenter, UtteranceStartsWithUpToTwelveFramesOfPreRoll) {
    // Quiet frames before the onset, and how many of them the utterance keeps: the pre-roll is
    // twelve frames including the two onset frames.
    struct Case {
        int leadFrames;
        int keptQuietFrames;
    };
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{10, 10}, Case{11, 10}, Case{200, 10}}) {
        SCOPED_TRACE(c.leadFrames);
        const Signal signal = Signal().silence(c.leadFrames).tone(15).silence(20);
        SpeechSegmenter segmenter;
        const auto utterances = utterancesOf(feedAll(segmenter, signal.samples, 1000));

        ASSERT_EQ(utterances.size(), 1u);
        const auto first = signal.samples.begin() + (c.leadFrames - c.keptQuietFrames) * kFrame;
        EXPECT_EQ(utterances[0].samples, std::vector<float>(first, signal.samples.end()));
        EXPECT_EQ(utterances[0].endHostNanos, endOfFrame(c.leadFrames + 15));
    }
}

TEST(SpeechSegmenter, UtteranceNeedsEightLoudFramesAndEndsAfter600Milliseconds) {
    // After 60 quiet frames: the frame pattern ('L' loud, 'q' quiet) and, for each utterance
    // expected, the number of the frame (counted from the first of the pattern) whose end is the
    // utterance's end time.
    struct Case {
        std::string name;
        std::string pattern;
        std::vector<std::size_t> endFrames;
    };
    const std::string pause20(20, 'q');
    const std::string pause19(19, 'q');
    const std::vector<Case> cases = {
        {"one loud frame", "L" + pause20, {}},
        {"seven loud frames", std::string(7, 'L') + pause20, {}},
        {"eight loud frames", std::string(8, 'L') + pause20, {8}},
        {"eight loud frames, pause not yet long enough", std::string(8, 'L') + pause19, {}},
        {"a 570 ms pause joins",
         std::string(10, 'L') + pause19 + std::string(10, 'L') + pause20,
         {39}},
        {"a 600 ms pause splits",
         std::string(10, 'L') + pause20 + std::string(10, 'L') + pause20,
         {10, 40}},
        {"loud frames with gaps add up", "LLqLLqLLqLL" + pause20, {11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal signal = Signal().silence(60).pattern(c.pattern);
        SpeechSegmenter segmenter;
        const auto utterances = utterancesOf(feedAll(segmenter, signal.samples, 1600));
        std::vector<std::uint64_t> ends;
        for (const auto& u : utterances) ends.push_back(u.endHostNanos);
        std::vector<std::uint64_t> expected;
        for (auto f : c.endFrames) expected.push_back(endOfFrame(60 + f));
        EXPECT_EQ(ends, expected);
    }
}

TEST(SpeechSegmenter, ContinuousSpeechIsCutEveryEightSeconds) {
    // 20 s of speech after 50 quiet frames. A piece is cut as soon as it holds 128 000 samples,
    // which happens after 267 frames (128 160 samples), the pre-roll included. The speech's
    // short dips fall neither on a cut nor on its last frame, so it goes on without a new onset.
    constexpr int kSpeechFrames = 667;
    constexpr std::size_t kPieceFrames = 267;
    const Signal signal = Signal().silence(50).speech(kSpeechFrames).silence(20);
    SpeechSegmenter segmenter;
    const auto emitted = feedAll(segmenter, signal.samples, 1600);

    ASSERT_EQ(emitted.size(), 3u);
    // The pre-roll starts at frame 41; each piece ends with the frame that filled it.
    const std::size_t firstFrame = 40;
    EXPECT_EQ(emitted[0].utterance.samples.size(), kPieceFrames * kFrame);
    EXPECT_EQ(emitted[0].utterance.endHostNanos, endOfFrame(firstFrame + kPieceFrames));
    EXPECT_EQ(emitted[1].utterance.samples.size(), kPieceFrames * kFrame);
    EXPECT_EQ(emitted[1].utterance.endHostNanos, endOfFrame(firstFrame + 2 * kPieceFrames));
    // The last piece holds the rest of the speech and the closing pause.
    EXPECT_EQ(emitted[2].utterance.samples.size(),
              (10 + kSpeechFrames + 20 - 2 * kPieceFrames) * kFrame);
    EXPECT_EQ(emitted[2].utterance.endHostNanos, endOfFrame(50 + kSpeechFrames));

    // The pieces come out while the speech goes on, not after it.
    const std::size_t speechEnd = (50 + kSpeechFrames) * kFrame;
    EXPECT_LT(emitted[0].fedSamples, speechEnd);
    EXPECT_LT(emitted[1].fedSamples, speechEnd);
    // Together they are the audio from the pre-roll on, without gaps.
    std::vector<float> joined;
    for (const auto& e : emitted)
        joined.insert(joined.end(), e.utterance.samples.begin(), e.utterance.samples.end());
    EXPECT_EQ(joined, std::vector<float>(signal.samples.begin() + firstFrame * kFrame,
                                         signal.samples.end()));
}

TEST(SpeechSegmenter, ACutOnAQuietFrameWaitsForTheNextOnset) {
    // The piece that began with the pre-roll at frame 41 fills up on frame 307, the first quiet
    // frame after the speech; the speech resumes three frames later.
    const Signal signal = Signal().silence(50).tone(256).silence(4).tone(10).silence(20);
    SpeechSegmenter segmenter;
    std::vector<Utterance> utterances;
    for (std::size_t i = 0; i < signal.frames(); ++i) {
        for (auto& u : segmenter.feed(std::span(signal.samples).subspan(i * kFrame, kFrame),
                                      kStart + i * kFrameNanos))
            utterances.push_back(std::move(u));
        if (i == 306) {
            ASSERT_EQ(utterances.size(), 1u);
            EXPECT_EQ(utterances[0].endHostNanos, endOfFrame(306));
            EXPECT_FALSE(segmenter.inSpeech());
        }
    }
    // The resumed speech is a new utterance with the quiet frames before it as pre-roll.
    ASSERT_EQ(utterances.size(), 2u);
    EXPECT_EQ(utterances[1].samples,
              std::vector<float>(signal.samples.begin() + 307 * kFrame, signal.samples.end()));
    EXPECT_EQ(utterances[1].endHostNanos, endOfFrame(320));
}

TEST(SpeechSegmenter, PartialFramesWaitForTheRest) {
    SpeechSegmenter segmenter;
    const std::vector<float> samples(500, 0.0f);

    EXPECT_TRUE(segmenter.feed(std::span(samples).first(100), kStart).empty());
    EXPECT_EQ(segmenter.pendingSampleCount(), 100u);
    EXPECT_EQ(segmenter.pendingStartNanos(), kStart);
    // The noise floor has not moved: nothing was analysed.
    EXPECT_FLOAT_EQ(segmenter.currentNoiseDb(), -60.0f);

    // The new block continues the pending samples; its own time stamp is not used.
    EXPECT_TRUE(segmenter.feed(std::span(samples).subspan(100, 400), kStart + 999).empty());
    EXPECT_EQ(segmenter.pendingSampleCount(), 20u);
    EXPECT_EQ(segmenter.pendingStartNanos(), kStart + kFrameNanos);
    EXPECT_NEAR(segmenter.currentNoiseDb(), -61.5, 1e-4);
}

TEST(SpeechSegmenter, BlockSizeDoesNotChangeTheResult) {
    const Signal signal =
        Signal().silence(30).tone(12).silence(25).tone(40).silence(5).tone(3).silence(21);
    SpeechSegmenter reference;
    const auto expected = utterancesOf(feedAll(reference, signal.samples, signal.samples.size()));
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[0].endHostNanos, endOfFrame(42));
    EXPECT_EQ(expected[1].endHostNanos, endOfFrame(30 + 12 + 25 + 40 + 5 + 3));

    for (std::size_t chunk : {1u, 7u, 479u, 480u, 481u, 1600u}) {
        SCOPED_TRACE(chunk);
        SpeechSegmenter segmenter;
        EXPECT_EQ(utterancesOf(feedAll(segmenter, signal.samples, chunk)), expected);
        EXPECT_EQ(segmenter.pendingSampleCount(), signal.samples.size() % kFrame);
    }
}

TEST(SpeechSegmenter, SteadyNoiseBecomesBackground) {
    constexpr double kNoiseDb = -40;
    // 20 s of noise well above the initial threshold, 10 s more, then a word 25 dB above the
    // noise, then noise again.
    Signal signal = Signal().noise(667 + 333, kNoiseDb);
    Signal word = Signal().tone(20, kNoiseDb + 25);
    signal.noise(40, kNoiseDb).mix(word, 1000);
    signal.noise(40, kNoiseDb);

    SpeechSegmenter segmenter;
    std::vector<float> first20s(signal.samples.begin(), signal.samples.begin() + 667 * kFrame);
    feedAll(segmenter, first20s, 1600);
    // The noise may have started utterances at first, but the floor has risen to it.
    EXPECT_FALSE(segmenter.inSpeech());
    EXPECT_NEAR(segmenter.currentNoiseDb(), kNoiseDb, 2.0);

    const std::uint64_t at20s = kStart + 667 * kFrameNanos;
    std::vector<float> next10s(signal.samples.begin() + 667 * kFrame,
                               signal.samples.begin() + 1000 * kFrame);
    EXPECT_TRUE(feedAll(segmenter, next10s, 1600, at20s).empty());
    EXPECT_FALSE(segmenter.inSpeech());

    const std::uint64_t at30s = kStart + 1000 * kFrameNanos;
    std::vector<float> rest(signal.samples.begin() + 1000 * kFrame, signal.samples.end());
    const auto utterances = utterancesOf(feedAll(segmenter, rest, 1600, at30s));
    ASSERT_EQ(utterances.size(), 1u);
    EXPECT_EQ(utterances[0].endHostNanos, at30s + 20 * kFrameNanos);
}

TEST(SpeechSegmenter, ResetForgetsPendingSpeechAndTheFloor) {
    SpeechSegmenter segmenter;
    feedAll(segmenter, Signal().silence(100).tone(5).samples, 1600);
    const std::vector<float> partial(100, 0.5f);
    segmenter.feed(partial, kStart + 105 * kFrameNanos);
    ASSERT_TRUE(segmenter.inSpeech());
    ASSERT_EQ(segmenter.pendingSampleCount(), 100u);
    ASSERT_LT(segmenter.currentNoiseDb(), -80.0f);

    segmenter.reset();
    EXPECT_FALSE(segmenter.inSpeech());
    EXPECT_EQ(segmenter.pendingSampleCount(), 0u);
    EXPECT_EQ(segmenter.pendingStartNanos(), 0u);
    EXPECT_FLOAT_EQ(segmenter.currentNoiseDb(), -60.0f);

    // The next utterance contains nothing from before the reset: no pre-roll, no old speech.
    const Signal after = Signal().tone(10).silence(20);
    const std::uint64_t later = kStart + 60'000'000'000;
    const auto utterances = utterancesOf(feedAll(segmenter, after.samples, 1600, later));
    ASSERT_EQ(utterances.size(), 1u);
    EXPECT_EQ(utterances[0].samples, after.samples);
    EXPECT_EQ(utterances[0].endHostNanos, endOfFrame(10, later));
}

}  // namespace
}  // namespace quorel
