/*
 * Checks TrackWriter, which create opens as a 16-bit PCM CAF file at the file rate. Each write
 * takes interleaved float samples at the source rate and converts the rate when the two differ;
 * close finishes the file. The tests compare the writer's counters and the decoded file against a
 * 1 kHz sine, and check how partial frames, repeated close and writes after close are handled.
 * They also check that every failure is described by the step that failed, using FaultyDisk to
 * make the disk run full or the final flush fail.
 */
#include "media/track_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "faulty_disk.h"
#include "support/decoded_audio.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::DecodedAudio;
using testing::FaultyDisk;
using testing::TestFolder;

// One conversion to test: the rate of the samples given to write, the rate stored in the file, and
// the channel count.
struct PcmCase {
    double sourceRate;
    double fileRate;
    int channels;
};

TEST(TrackWriterTest, WritesPcm16CafAtTheFileRateWithTheEstimatedLength) {
    const PcmCase cases[] = {
        {48000, 48000, 2}, {44100, 48000, 1}, {16000, 48000, 2}, {48000, 16000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.sourceRate << " -> " << c.fileRate << " Hz, " << c.channels << " ch");
        TestFolder folder;
        const fs::path path = folder / "track.caf";
        auto created = TrackWriter::create(path, c.channels, c.sourceRate, c.fileRate);
        ASSERT_TRUE(created.ok()) << created.error().description();
        auto& writer = *created.value();
        EXPECT_EQ(writer.format(), AudioFormat::pcm16(c.fileRate, c.channels));

        // 0.7 seconds of source frames; for example, 44100 × 0.7 = 30870 frames.
        const auto total = static_cast<std::int64_t>(c.sourceRate * 0.7);
        // Frame counts for successive writes, used in turn, with the last write cut down to what
        // remains.
        const std::int64_t sizes[] = {1001, 9000, 17};
        std::int64_t written = 0;
        for (std::size_t i = 0; written < total; ++i) {
            // For example, 30870 frames go as 1001, 9000, 17, 1001, 9000, 17, 1001, and then the
            // remaining 624.
            const std::int64_t n = std::min(sizes[i % 3], total - written);
            // Starting the sine at frame `written` keeps the tone continuous across the chunks.
            auto samples = testing::sineFrames(written, n, c.channels, 1000, c.sourceRate);
            // A trailing partial frame is dropped.
            if (c.channels > 1 && written + n == total) samples.push_back(0.9f);
            // The count given to write is in samples, not frames. An empty optional means the
            // write succeeded.
            ASSERT_FALSE(writer.write(samples.data(), static_cast<std::int64_t>(samples.size()))
                             .has_value());
            written += n;
        }
        // Only whole frames count, so the extra trailing sample never shows up here.
        EXPECT_EQ(writer.sourceFramesWritten(), total);
        // 0.7 seconds of source frames give 700 ms whatever the source rate.
        EXPECT_EQ(writer.durationMs(), 700);
        // For example, 44100 to 48000 Hz gives 30870 × 48000 / 44100 = 33600 frames, and 48000 to
        // 16000 Hz gives 33600 × 16000 / 48000 = 11200 frames.
        const std::int64_t expectedFrames =
            std::llround(c.fileRate * static_cast<double>(total) / c.sourceRate);
        EXPECT_EQ(writer.fileFramesEstimate(), expectedFrames);
        ASSERT_FALSE(writer.close().has_value());

        const DecodedAudio audio = DecodedAudio::read(path);
        // An empty error text means the file decoded.
        ASSERT_EQ(audio.error, "");
        EXPECT_EQ(audio.container, "caf");
        EXPECT_EQ(audio.codec, "pcm_s16le");
        EXPECT_EQ(audio.sampleRate, static_cast<int>(c.fileRate));
        EXPECT_EQ(audio.channels, c.channels);
        EXPECT_EQ(audio.decodedFrames(), expectedFrames);
        for (int channel = 0; channel < c.channels; ++channel) {
            // The decoded audio has one plane of floats per channel.
            const std::vector<float>& x = audio.planes[static_cast<std::size_t>(channel)];
            const auto frames = x.size();
            // Ten milliseconds of frames at the file rate; for example, 480 at 48000 Hz.
            const auto tenMs = static_cast<std::size_t>(c.fileRate / 100);
            EXPECT_NEAR(testing::toneAmplitude(x, 0, frames, 1000, c.fileRate), 0.5, 0.01);
            // A sine with amplitude 0.5 has an RMS of about 0.354. Checking the first and last 10
            // ms shows the ends are neither silent nor faded.
            EXPECT_NEAR(testing::rms(x, 0, tenMs), 0.5 / std::numbers::sqrt2, 0.02);
            EXPECT_NEAR(testing::rms(x, frames - tenMs, frames), 0.5 / std::numbers::sqrt2, 0.02);
            // Without conversion only the 16-bit rounding remains. The resampler adds a little
            // error, more in the first and last few frames, which its filter has to extrapolate.
            const bool converted = c.sourceRate != c.fileRate;
            double worst = 0, worstAtEdges = 0;
            for (std::size_t j = 0; j < frames; ++j) {
                const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 *
                                                       static_cast<double>(j) / c.fileRate);
                // Errors in the first and last 8 frames go into worstAtEdges; all other frames go
                // into worst.
                double& bound = (j < 8 || j + 8 >= frames) ? worstAtEdges : worst;
                bound = std::max(bound, std::abs(x[j] - expected));
            }
            // 1/32768 is one step of a 16-bit sample, so the unconverted tracks must be exact to
            // within rounding.
            EXPECT_LT(worst, converted ? 0.01 : 1.0 / 32768);
            EXPECT_LT(worstAtEdges, converted ? 0.15 : 1.0 / 32768);
        }
    }
}

// Five samples for two channels make two whole frames, and the 0.9 is dropped. Zero and negative
// counts write nothing. Close and write report no error after the first close and leave the file
// as it was.
TEST(TrackWriterTest, PartialFramesCloseTwiceAndWritesAfterClose) {
    TestFolder folder;
    auto created = TrackWriter::create(folder / "short.caf", 2, 48000, 48000);
    ASSERT_TRUE(created.ok());
    auto& writer = *created.value();
    const float samples[5] = {0.5f, -0.5f, 0.25f, -0.25f, 0.9f};
    EXPECT_FALSE(writer.write(samples, 5).has_value());
    EXPECT_FALSE(writer.write(samples, 0).has_value());
    EXPECT_FALSE(writer.write(samples, -2).has_value());
    EXPECT_EQ(writer.sourceFramesWritten(), 2);
    EXPECT_FALSE(writer.close().has_value());
    // The bytes are taken after the first close so that the second close and the late write can be
    // shown to change nothing.
    const std::string bytes = testing::readFile(folder / "short.caf");
    EXPECT_FALSE(writer.close().has_value());
    EXPECT_FALSE(writer.write(samples, 4).has_value());
    EXPECT_EQ(writer.sourceFramesWritten(), 2);
    EXPECT_EQ(testing::readFile(folder / "short.caf"), bytes);

    const DecodedAudio audio = DecodedAudio::read(folder / "short.caf");
    ASSERT_EQ(audio.error, "");
    ASSERT_EQ(audio.decodedFrames(), 2);
    // Even-indexed samples go to the first plane and odd-indexed ones to the second.
    EXPECT_NEAR(audio.planes[0][0], 0.5, 1.0 / 32768);
    EXPECT_NEAR(audio.planes[1][0], -0.5, 1.0 / 32768);
    EXPECT_NEAR(audio.planes[0][1], 0.25, 1.0 / 32768);
    EXPECT_NEAR(audio.planes[1][1], -0.25, 1.0 / 32768);
}

// Covers refused arguments when creating the writer, and disk failures during writing and closing.
TEST(TrackWriterTest, FailuresNameTheFailedStep) {
    TestFolder folder;
    struct Refused {
        const char* name;
        fs::path path;
        int channels;
        double sourceRate;
        double fileRate;
        const char* text;
    };
    // Each message names the step, followed by the negated errno and its text. The three argument
    // cases share a.caf, which is checked afterwards.
    const Refused refused[] = {
        {"missing folder", folder / "missing" / "a.caf", 1, 48000, 48000,
         "open failed (error -2: No such file or directory)"},
        {"path is a folder", folder.path(), 1, 48000, 48000,
         "open failed (error -21: Is a directory)"},
        {"zero rate", folder / "a.caf", 1, 0, 48000,
         "sample rate (0.0 Hz) failed (error -22: Invalid argument)"},
        {"NaN rate", folder / "a.caf", 1, 48000, std::nan(""),
         "sample rate (nan Hz) failed (error -22: Invalid argument)"},
        {"no channels", folder / "a.caf", 0, 48000, 48000,
         "channel count (0) failed (error -22: Invalid argument)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto created = TrackWriter::create(c.path, c.channels, c.sourceRate, c.fileRate);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().description(), c.text);
    }
    // None of the refused creations leaves a.caf behind.
    EXPECT_FALSE(fs::exists(folder / "a.caf"));

    // One second of 48 kHz stereo: 96000 samples, or 192000 bytes as 16-bit PCM.
    const auto second = testing::sineFrames(0, 48000, 2, 1000, 48000);
    {
        FaultyDisk disk;
        // 1000 free bytes is far below the 192000 bytes of data, so the write itself fails.
        disk.freeBytes = 1000;
        auto writer = TrackWriter::create(folder / "full.caf", 2, 48000, 48000, disk.opener());
        ASSERT_TRUE(writer.ok());
        const auto failure =
            writer.value()->write(second.data(), static_cast<std::int64_t>(second.size()));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->description(),
                  "av_write_frame failed (error -28: No space left on device)");
        // After a failed write, close still reports its own failure, which is in writing the
        // trailer.
        const auto closed = writer.value()->close();
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(closed->description(),
                  "av_write_trailer failed (error -28: No space left on device)");
    }
    {
        FaultyDisk disk;
        // Writing succeeds here; only the flush at close fails, and it is reported as fsync.
        disk.finishError = EIO;
        auto writer = TrackWriter::create(folder / "unflushed.caf", 2, 48000, 48000, disk.opener());
        ASSERT_TRUE(writer.ok());
        ASSERT_FALSE(writer.value()
                         ->write(second.data(), static_cast<std::int64_t>(second.size()))
                         .has_value());
        const auto closed = writer.value()->close();
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(closed->description(), "fsync failed: Input/output error");
    }
}

}  // namespace
}  // namespace quorel
