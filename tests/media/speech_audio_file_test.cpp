/*
 * Checks that SpeechAudioFile::read gives mono samples at 16 kHz. A 48 kHz stereo file comes back
 * resampled to about a third of its frames, keeping only the first channel's tone. A 16 kHz mono
 * file comes back exactly as AudioFileReader reads it. A missing file fails at the "open" step.
 * Input files are written into a TestFolder with writePcmFile, and tones are measured with
 * toneAmplitude.
 */
#include "media/speech_audio_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "media/audio_file_reader.h"
#include "media/audio_fixture_files.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Returns one sample of a sine with amplitude 0.5; for example, 1000 Hz at 48000 Hz repeats every
// 48 frames.
float sine(double frequency, std::int64_t frame, double rate) {
    return static_cast<float>(
        0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate));
}

TEST(SpeechAudioFileTest, KeepsTheFirstChannelAt16kHz) {
    TestFolder folder;
    // One second at 48 kHz: 1 kHz on the first channel, 3 kHz on the second.
    constexpr std::int64_t kFrames = 48000;
    std::vector<float> stereo;
    for (std::int64_t f = 0; f < kFrames; ++f) {
        stereo.push_back(sine(1000, f, 48000));
        stereo.push_back(sine(3000, f, 48000));
    }
    // The samples are interleaved, first channel then second, so two channels at 48000 Hz give
    // 96000 floats.
    const auto samples = SpeechAudioFile::read(testing::writePcmFile(folder, stereo, 2, 48000));
    ASSERT_TRUE(samples) << samples.error().description();
    // A third of the frames, give or take the filter's edges.
    EXPECT_NEAR(static_cast<double>(samples->size()), 16000.0, 32.0);
    // Away from the edges: the first channel's tone, nothing of the second's.
    EXPECT_NEAR(testing::toneAmplitude(*samples, 1000, 15000, 1000, 16000), 0.5, 0.02);
    // The arguments are the samples, the start and end frame, the tone's frequency and the rate;
    // frames 1000 to 15000 keep clear of the resampler's edges.
    EXPECT_LT(testing::toneAmplitude(*samples, 1000, 15000, 3000, 16000), 0.01);
}

TEST(SpeechAudioFileTest, TakesA16kHzMonoFileAsItIs) {
    TestFolder folder;
    std::vector<float> mono;
    for (std::int64_t f = 0; f < 8000; ++f) mono.push_back(sine(440, f, 16000));
    const fs::path path = testing::writePcmFile(folder, mono, 1, 16000);
    const auto samples = SpeechAudioFile::read(path);
    ASSERT_TRUE(samples) << samples.error().description();
    const auto direct = AudioFileReader::read(path);
    ASSERT_TRUE(direct);
    // Matching the plain reader sample for sample shows that no resampling or channel mixing was
    // applied to input already at 16 kHz mono.
    EXPECT_EQ(*samples, direct->samples);
    // 8000 frames at 16 kHz is half a second.
    EXPECT_EQ(samples->size(), 8000u);
}

TEST(SpeechAudioFileTest, FailsAsTheReaderDoes) {
    TestFolder folder;
    const auto missing = SpeechAudioFile::read(folder / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().operation, "open");
}

}  // namespace
}  // namespace quorel
