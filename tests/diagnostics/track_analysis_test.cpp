#include "diagnostics/track_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "media/audio_fixture_files.h"
#include "test_folder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::writeOneSegment;
using testing::writePcmFile;

const bool quietFfmpeg = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();

constexpr double kRate = 48000;

// `silentFrames` of zeros, then a 1 kHz sine of the given amplitude (starting at phase 0) on
// every channel, interleaved.
std::vector<float> silenceThenTone(std::int64_t silentFrames, std::int64_t toneFrames, int channels,
                                   double amplitude) {
    std::vector<float> samples(static_cast<std::size_t>((silentFrames + toneFrames) * channels),
                               0.0f);
    for (std::int64_t f = 0; f < toneFrames; ++f) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000 * f / kRate));
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>((silentFrames + f) * channels + c)] = value;
    }
    return samples;
}

TEST(TrackAnalysisTest, AllZeroSegmentIsAtTheFloorWithoutOnsetAndWithoutTheEncoderPadding) {
    TestFolder folder;
    // 48000 frames are not a whole number of 1024-frame packets: decoding yields padding after
    // the stated length, which must not count.
    const fs::path path = writeOneSegment(folder, std::vector<float>(48000 * 2, 0.0f), 2);
    const auto analysis = TrackAnalysis::analyze(path, -30);
    ASSERT_TRUE(analysis.ok()) << analysis.error().description();
    EXPECT_EQ(analysis->file, "000000.m4a");
    EXPECT_EQ(analysis->sampleRate, 48000.0);
    EXPECT_EQ(analysis->channels, 2);
    EXPECT_EQ(analysis->durationMs, 1000);
    EXPECT_EQ(analysis->peakDb, -120.0);
    EXPECT_EQ(analysis->rmsDb, -120.0);
    EXPECT_FALSE(analysis->firstOnsetMs.has_value());

    const nlohmann::json json = analysis->toJson();
    EXPECT_FALSE(json.contains("firstOnsetMs"));
    EXPECT_EQ(json.dump(), R"({"channels":2,"durationMs":1000,"file":"000000.m4a","peakDb":-120.0,)"
                           R"("rmsDb":-120.0,"sampleRate":48000.0})");
}

TEST(TrackAnalysisTest, LevelsAndOnsetOfAToneAfterSilence) {
    TestFolder folder;
    // 0.25 s of silence, then 0.5 s of a 1 kHz sine with peak 0.5 (reached exactly at a
    // quarter period, 12 frames in). The second tone frame, 0.5 sin(2 pi / 48) = 0.065, is the
    // first at or above -30 dB (0.0316): frame 12001, 250.02 ms.
    const fs::path path = writePcmFile(folder, silenceThenTone(12000, 24000, 1, 0.5), 1);
    const auto analysis = TrackAnalysis::analyze(path, -30);
    ASSERT_TRUE(analysis.ok()) << analysis.error().description();
    EXPECT_EQ(analysis->file, "track.caf");
    EXPECT_EQ(analysis->channels, 1);
    EXPECT_EQ(analysis->durationMs, 750);
    EXPECT_EQ(analysis->peakDb, -6.0);
    // RMS over the whole file: sqrt(0.125 x 2/3) = 0.289, -10.8 dBFS.
    EXPECT_EQ(analysis->rmsDb, -10.8);
    ASSERT_TRUE(analysis->firstOnsetMs.has_value());
    EXPECT_EQ(*analysis->firstOnsetMs, 250);
    EXPECT_EQ(analysis->toJson().at("firstOnsetMs"), 250);

    // A threshold above the tone finds no onset.
    const auto quiet = TrackAnalysis::analyze(path, -3);
    ASSERT_TRUE(quiet.ok());
    EXPECT_FALSE(quiet->firstOnsetMs.has_value());
    EXPECT_EQ(quiet->peakDb, -6.0);
}

TEST(TrackAnalysisTest, OnsetInAnAacSegmentStaysNearTheToneStart) {
    TestFolder folder;
    const fs::path path = writeOneSegment(folder, silenceThenTone(24000, 48000, 2, 0.5), 2);
    const auto analysis = TrackAnalysis::analyze(path, -30);
    ASSERT_TRUE(analysis.ok()) << analysis.error().description();
    EXPECT_EQ(analysis->durationMs, 1500);
    ASSERT_TRUE(analysis->firstOnsetMs.has_value());
    // The codec smears the edge by a few milliseconds at most.
    EXPECT_NEAR(static_cast<double>(*analysis->firstOnsetMs), 500.0, 10.0);
    EXPECT_NEAR(analysis->peakDb, -6.0, 1.0);
}

TEST(TrackAnalysisTest, LevelDbRoundsToOneDecimalAboveTheFloor) {
    const struct {
        double amplitude;
        double db;
    } cases[] = {{1.0, 0.0},     {0.5, -6.0},    {0.1, -20.0}, {0.0316, -30.0},
                 {1e-7, -120.0}, {1e-9, -120.0}, {0.0, -120.0}};
    for (const auto& c : cases) EXPECT_EQ(TrackAnalysis::levelDb(c.amplitude), c.db) << c.amplitude;
}

TEST(TrackAnalysisTest, MeasuresPlainSamplesOfAnyChannelCount) {
    // Frame 1's loudest channel (-0.25, the second) makes the onset at -20 dB (0.1).
    const std::vector<float> stereo{0.0f, 0.05f, 0.02f, -0.25f, 0.5f, 0.0f};
    const TrackAnalysis loud = TrackAnalysis::measure("a.caf", stereo, 1000, 2, -20);
    EXPECT_EQ(loud.file, "a.caf");
    EXPECT_EQ(loud.sampleRate, 1000.0);
    EXPECT_EQ(loud.channels, 2);
    EXPECT_EQ(loud.durationMs, 3);
    EXPECT_EQ(loud.peakDb, -6.0);
    // RMS over all six samples: sqrt(0.3154 / 6) = 0.229, -12.8 dBFS.
    EXPECT_EQ(loud.rmsDb, -12.8);
    EXPECT_EQ(loud.firstOnsetMs, 1);

    // No samples: no time, both levels at the floor, no onset.
    const TrackAnalysis empty = TrackAnalysis::measure("b.caf", {}, 48000, 1, -30);
    EXPECT_EQ(empty.durationMs, 0);
    EXPECT_EQ(empty.peakDb, TrackAnalysis::silenceDb);
    EXPECT_EQ(empty.rmsDb, TrackAnalysis::silenceDb);
    EXPECT_FALSE(empty.firstOnsetMs);
}

}  // namespace
}  // namespace quorel
