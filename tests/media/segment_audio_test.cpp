#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "media/segmented_track_writer.h"
#include "support/decoded_audio.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

using testing::DecodedAudio;
using testing::TestFolder;

constexpr double toneHz = 1000;
constexpr float toneAmplitude = 0.5f;

struct ToneCase {
    double sourceRate;
    int channels;
};

// A 1 kHz tone written across 1-second segments in uneven pieces comes back from every segment
// file as the same tone, in phase with the original from the first to the last frame: nothing
// lost, repeated or silenced at the boundaries (the encoder's priming is hidden by the edit list,
// the resampler's delay drained into the segment it belongs to).
TEST(SegmentAudioTest, ToneIsIntactAndContinuousInEverySegment) {
    const ToneCase cases[] = {{48000, 1}, {48000, 2}, {44100, 1}, {16000, 2}, {96000, 1}};
    const double steadyRms = toneAmplitude / std::numbers::sqrt2;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sourceRate << " Hz, " << c.channels << " channels");
        TestFolder folder;
        auto created = SegmentedTrackWriter::create(folder.path(), Track::Kind::system, c.channels,
                                                    c.sourceRate, 48000, 1.0);
        ASSERT_TRUE(created.ok()) << created.error().description();
        auto& writer = *created.value();
        const auto total = static_cast<std::int64_t>(c.sourceRate * 2.5);
        const std::int64_t sizes[] = {997, 4410, 333, 12007};
        std::int64_t written = 0;
        for (std::size_t i = 0; written < total; ++i) {
            const std::int64_t n = std::min(sizes[i % 4], total - written);
            const auto samples =
                testing::sineFrames(written, n, c.channels, toneHz, c.sourceRate, toneAmplitude);
            ASSERT_FALSE(writer.write(samples.data(), n * c.channels).has_value());
            written += n;
        }
        ASSERT_FALSE(writer.close().has_value());
        const std::vector<Segment> segments = writer.takeFinished();
        ASSERT_EQ(segments.size(), 3u);

        for (std::size_t s = 0; s < segments.size(); ++s) {
            const Segment& segment = segments[s];
            SCOPED_TRACE(segment.file);
            const DecodedAudio audio = DecodedAudio::read(folder.path() / segment.file);
            ASSERT_EQ(audio.error, "");
            ASSERT_EQ(audio.channels, c.channels);
            ASSERT_GE(audio.decodedFrames(), segment.frames);
            const auto frames = static_cast<std::size_t>(segment.frames);
            // The segment's first frame is this instant of the source.
            const double startSeconds = static_cast<double>(s) *
                                        static_cast<double>(writer.segmentSourceFrames()) /
                                        c.sourceRate;
            for (int channel = 0; channel < c.channels; ++channel) {
                SCOPED_TRACE(::testing::Message() << "channel " << channel);
                const std::vector<float>& x = audio.planes[static_cast<std::size_t>(channel)];
                EXPECT_NEAR(testing::toneAmplitude(x, 0, frames, toneHz, 48000), toneAmplitude,
                            0.05);
                EXPECT_LT(testing::toneAmplitude(x, 0, frames, 3 * toneHz, 48000), 0.01);
                EXPECT_LT(testing::toneAmplitude(x, 0, frames, 440, 48000), 0.01);
                EXPECT_NEAR(testing::rms(x, 0, 4800), steadyRms, 0.1 * steadyRms);
                EXPECT_NEAR(testing::rms(x, frames - 4800, frames), steadyRms, 0.1 * steadyRms);
                // Every 10 ms matches the ideal tone at its place on the timeline; a shift of two
                // frames or a dropout at a boundary would exceed the bound (coding noise: ~0.03).
                double worst = 0;
                std::size_t worstAt = 0;
                for (std::size_t window = 0; window + 480 <= frames; window += 480) {
                    double error = 0;
                    for (std::size_t j = window; j < window + 480; ++j) {
                        const double t = startSeconds + static_cast<double>(j) / 48000.0;
                        const double expected =
                            toneAmplitude * std::sin(2 * std::numbers::pi * toneHz * t);
                        error += (x[j] - expected) * (x[j] - expected);
                    }
                    error = std::sqrt(error / 480);
                    if (error > worst) {
                        worst = error;
                        worstAt = window;
                    }
                }
                EXPECT_LT(worst, 0.06) << "at frame " << worstAt;
            }
        }
    }
}

}  // namespace
}  // namespace quorel
