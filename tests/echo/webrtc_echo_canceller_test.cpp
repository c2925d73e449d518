#include "echo/webrtc_echo_canceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "support/spoken_clip.h"

namespace quorel {
namespace {

constexpr std::size_t kFrame = EchoCanceller::frameSamples;
constexpr int kRate = testing::SpokenClip::kSampleRate;

double energyDb(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 1e-12;
    for (std::size_t i = from; i < to && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(to - from, 1)));
}

// The room: what the speakers play comes back into the microphone `delay` samples later at
// `gain`, with a short reverberant tail.
std::vector<float> echoOf(const std::vector<float>& farEnd, std::size_t delay, float gain) {
    std::vector<float> echo(farEnd.size(), 0.0F);
    const std::size_t tail = kRate / 100;  // 10 ms apart
    for (std::size_t i = delay; i < farEnd.size(); ++i) {
        echo[i] = gain * farEnd[i - delay];
        if (i >= delay + tail) echo[i] += 0.3F * gain * farEnd[i - delay - tail];
    }
    return echo;
}

// Runs the canceller over a microphone and a far end of the same length, frame by frame, the far
// end first as the listener does.
std::vector<float> cancel(const std::vector<float>& microphone, const std::vector<float>& farEnd) {
    WebRtcEchoCanceller canceller;
    std::vector<float> out = microphone;
    for (std::size_t at = 0; at + kFrame <= out.size(); at += kFrame) {
        canceller.addFarEnd(std::span<const float, kFrame>(farEnd.data() + at, kFrame));
        canceller.process(std::span<float, kFrame>(out.data() + at, kFrame));
    }
    return out;
}

class WebRtcEchoCancellerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUOREL_REQUIRE_SPEECH_SYNTHESIZER();
        // A far-end talker for 12 s: the same sentences three times over.
        const auto clip = testing::speak(
            "quorel stop recording. the weather is nice today, we should go for a walk.", "en-us");
        ASSERT_TRUE(clip.ok()) << clip.error;
        for (int i = 0; i < 3; ++i) {
            farEnd_.insert(farEnd_.end(), clip.samples.begin(), clip.samples.end());
            farEnd_.insert(farEnd_.end(), kRate / 2, 0.0F);
        }
        farEnd_.resize(farEnd_.size() / kFrame * kFrame);
    }
    std::vector<float> farEnd_;
};

// The far end alone, 60 ms late in the microphone at half its level: once the canceller has
// heard a few seconds, the echo is gone far below what the listener takes for speech (it needs
// −50 dBFS at the least).
TEST_F(WebRtcEchoCancellerTest, RemovesTheEchoOfTheFarEnd) {
    const std::vector<float> microphone = echoOf(farEnd_, kRate * 60 / 1000, 0.5F);
    const std::vector<float> out = cancel(microphone, farEnd_);
    const std::size_t settled = out.size() / 3;
    const double before = energyDb(microphone, settled, out.size());
    const double after = energyDb(out, settled, out.size());
    RecordProperty("echo_db", std::to_string(before));
    RecordProperty("after_db", std::to_string(after));
    EXPECT_GT(before - after, 25.0) << "echo " << before << " dB, left " << after << " dB";
}

// The user speaks over the far end: the user's voice comes through.
TEST_F(WebRtcEchoCancellerTest, KeepsTheUserSpeakingOverTheFarEnd) {
    const auto near = testing::speak("quorel start recording", "en-us");
    ASSERT_TRUE(near.ok()) << near.error;
    std::vector<float> microphone = echoOf(farEnd_, kRate * 60 / 1000, 0.5F);
    // In the last third, when the canceller has converged.
    const std::size_t from = microphone.size() * 2 / 3;
    const std::size_t to = std::min(microphone.size(), from + near.samples.size());
    std::vector<float> nearOnly(microphone.size(), 0.0F);
    for (std::size_t i = from; i < to; ++i) nearOnly[i] = near.samples[i - from];
    for (std::size_t i = 0; i < microphone.size(); ++i) microphone[i] += nearOnly[i];

    const std::vector<float> out = cancel(microphone, farEnd_);
    const double nearDb = energyDb(nearOnly, from, to);
    const double keptDb = energyDb(out, from, to);
    // What is left in the user's stretch is mostly the user: correlated with the near end, at
    // the canceller's own small delay (the best match within 20 ms).
    double correlation = -1.0;
    for (std::size_t lag = 0; lag < kRate / 50; ++lag) {
        double cross = 0.0;
        double nearPower = 0.0;
        double outPower = 0.0;
        for (std::size_t i = from; i < to && i + lag < out.size(); ++i) {
            cross += static_cast<double>(out[i + lag]) * nearOnly[i];
            nearPower += static_cast<double>(nearOnly[i]) * nearOnly[i];
            outPower += static_cast<double>(out[i + lag]) * out[i + lag];
        }
        correlation = std::max(correlation, cross / std::sqrt(nearPower * outPower + 1e-12));
    }
    RecordProperty("near_db", std::to_string(nearDb));
    RecordProperty("kept_db", std::to_string(keptDb));
    RecordProperty("correlation", std::to_string(correlation));
    EXPECT_GT(keptDb, nearDb - 10.0) << "user " << nearDb << " dB, kept " << keptDb << " dB";
    EXPECT_GT(correlation, 0.6);
}

}  // namespace
}  // namespace quorel
