/*
 * Tests SegmentedTrackWriter, which cuts a track's audio, given at a source rate, into
 * fixed-length AAC segments in m4a at a 48 kHz file rate. Each segment is written as a .part file
 * and published under its six-digit name when it is full, on close, or when the writer is
 * released. The tests cover create's argument checks and the timeline kept in source frames, with
 * the file frames and milliseconds derived from it. They also check permissions and each file's
 * .part-then-published life. Across rates and write sizes, the segments must tile the track with
 * no gap or overlap, each file holding exactly its frames.
 */
#include "media/segmented_track_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "media_test_support.h"
#include "scoped_umask.h"
#include "support/decoded_audio.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::DecodedAudio;
using testing::namesIn;
using testing::TestFolder;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class SegmentedTrackWriterTest : public ::testing::Test {
  protected:
    // Creates a microphone writer under recording() at a 48 kHz file rate and 96 kbit/s. On
    // failure it records a test failure and returns null, so callers check it with ASSERT_TRUE.
    std::unique_ptr<SegmentedTrackWriter> make(int channels, double sourceRate,
                                               double segmentSeconds, int firstSequence = 0,
                                               std::int64_t startSourceFrame = 0) {
        auto created = SegmentedTrackWriter::create(recording(), Track::Kind::microphone, channels,
                                                    sourceRate, 48000, segmentSeconds, 96000,
                                                    firstSequence, startSourceFrame);
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().description());
        return created.ok() ? std::move(created).value() : nullptr;
    }
    fs::path recording() const { return folder / "recording"; }
    // A track's folder sits inside the recording folder and is named after its kind.
    fs::path track() const { return recording() / "microphone"; }

    TestFolder folder;
};

// --- construction ---

struct InvalidCreate {
    // One refused create call: its arguments and the exact description it must give.
    const char* name;
    int channels;
    double sourceRate;
    double fileRate;
    double seconds;
    int bitrate;
    int firstSequence;
    std::int64_t startSourceFrame;
    const char* text;
};

TEST_F(SegmentedTrackWriterTest, CreateRefusesInvalidArgumentsWithEinvalAndTouchesNothing) {
    // The segment-length check covers both rates and the seconds, yet its text names only the
    // seconds and the source rate, even when the file rate is the bad value. 1e-6 s at 48 kHz is
    // 0.048 of a frame, which is under one, and 1e300 s does not fit 64 bits. Fractional rates
    // pass the length check and fail the sample-rate check after it.
    const InvalidCreate cases[] = {
        {"zero source rate", 1, 0, 48000, 30, 96000, 0, 0,
         "segment length (30.0 s at 0.0 Hz) failed (error -22: Invalid argument)"},
        {"negative source rate", 1, -48000, 48000, 30, 96000, 0, 0,
         "segment length (30.0 s at -48000.0 Hz) failed (error -22: Invalid argument)"},
        {"zero file rate", 1, 48000, 0, 30, 96000, 0, 0,
         "segment length (30.0 s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"zero seconds", 1, 48000, 48000, 0, 96000, 0, 0,
         "segment length (0.0 s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"segment under one frame", 1, 48000, 48000, 1e-6, 96000, 0, 0,
         "segment length (1e-06 s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"NaN source rate", 1, nan, 48000, 30, 96000, 0, 0,
         "segment length (30.0 s at nan Hz) failed (error -22: Invalid argument)"},
        {"infinite source rate", 1, inf, 48000, 30, 96000, 0, 0,
         "segment length (30.0 s at inf Hz) failed (error -22: Invalid argument)"},
        {"NaN file rate", 1, 48000, nan, 30, 96000, 0, 0,
         "segment length (30.0 s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"infinite file rate", 1, 48000, inf, 30, 96000, 0, 0,
         "segment length (30.0 s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"NaN seconds", 1, 48000, 48000, nan, 96000, 0, 0,
         "segment length (nan s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"infinite seconds", 1, 48000, 48000, inf, 96000, 0, 0,
         "segment length (inf s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"segment beyond 64 bits", 1, 48000, 48000, 1e300, 96000, 0, 0,
         "segment length (1e+300 s at 48000.0 Hz) failed (error -22: Invalid argument)"},
        {"fractional source rate", 1, 44100.5, 48000, 30, 96000, 0, 0,
         "sample rate (44100.5 Hz) failed (error -22: Invalid argument)"},
        {"fractional file rate", 1, 48000, 47999.25, 30, 96000, 0, 0,
         "sample rate (47999.25 Hz) failed (error -22: Invalid argument)"},
        {"no channels", 0, 48000, 48000, 30, 96000, 0, 0,
         "channel count (0) failed (error -22: Invalid argument)"},
        {"nine channels", 9, 48000, 48000, 30, 96000, 0, 0,
         "channel count (9) failed (error -22: Invalid argument)"},
        {"zero bit rate", 1, 48000, 48000, 30, 0, 0, 0,
         "bit rate (0) failed (error -22: Invalid argument)"},
        {"negative sequence", 1, 48000, 48000, 30, 96000, -1, 0,
         "first sequence (-1) failed (error -22: Invalid argument)"},
        {"negative start frame", 1, 48000, 48000, 30, 96000, 0, -5,
         "start source frame (-5) failed (error -22: Invalid argument)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = SegmentedTrackWriter::create(recording(), Track::Kind::system, c.channels,
                                                    c.sourceRate, c.fileRate, c.seconds, c.bitrate,
                                                    c.firstSequence, c.startSourceFrame);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().description(), c.text);
        // Every refusal also carries a writer error whose status is -EINVAL.
        ASSERT_NE(created.error().writerError(), nullptr);
        EXPECT_EQ(created.error().writerError()->status, -EINVAL);
        // A refused create leaves no folder behind.
        EXPECT_FALSE(fs::exists(recording()));
    }
}

TEST_F(SegmentedTrackWriterTest, CreateSetsUpTheTrackWithoutOpeningAFile) {
    // Sequence 7 and start frame 1234 resume a track. At 44.1 kHz, 30 s is 1323000 source frames
    // per segment, and the frame counter starts at 1234.
    auto created = SegmentedTrackWriter::create(recording(), Track::Kind::system, 2, 44100, 48000,
                                                30, 128000, 7, 1234);
    ASSERT_TRUE(created.ok()) << created.error().description();
    auto& writer = *created.value();
    EXPECT_EQ(writer.kind(), Track::Kind::system);
    // The kind-named folder is created at once but stays empty until audio arrives.
    EXPECT_EQ(writer.folder(), recording() / "system");
    EXPECT_TRUE(fs::is_directory(writer.folder()));
    EXPECT_TRUE(namesIn(writer.folder()).empty());
    EXPECT_EQ(writer.channels(), 2);
    EXPECT_EQ(writer.sourceSampleRate(), 44100);
    EXPECT_EQ(writer.fileSampleRate(), 48000);
    EXPECT_EQ(writer.bitrate(), 128000);
    EXPECT_EQ(writer.segmentSourceFrames(), 1323000);
    EXPECT_EQ(writer.sourceFramesWritten(), 1234);
    // The format takes the 48000 file rate, not the 44100 source rate.
    EXPECT_EQ(writer.format(), AudioFormat::aac(2, 48000, 128000));
    EXPECT_EQ(writer.format().container, "m4a");
    EXPECT_EQ(writer.format().codec, "aac");

    // A track that never receives audio has no segment files.
    EXPECT_FALSE(writer.close().has_value());
    EXPECT_TRUE(writer.takeFinished().empty());
    EXPECT_TRUE(namesIn(writer.folder()).empty());
}

TEST_F(SegmentedTrackWriterTest, DefaultsAndFileNames) {
    EXPECT_EQ(SegmentedTrackWriter::defaultSegmentSeconds, 30.0);
    EXPECT_EQ(SegmentedTrackWriter::defaultBitrate, 96000);
    auto writer = make(1, 48000, SegmentedTrackWriter::defaultSegmentSeconds);
    ASSERT_TRUE(writer);
    // 30 s × 48000 Hz = 1440000 frames.
    EXPECT_EQ(writer->segmentSourceFrames(), 1440000);
    // Names are the sequence number zero-padded to six digits.
    EXPECT_EQ(SegmentedTrackWriter::fileName(0), "000000.m4a");
    EXPECT_EQ(SegmentedTrackWriter::fileName(42), "000042.m4a");
    EXPECT_EQ(SegmentedTrackWriter::fileName(999999), "999999.m4a");
}

// --- the timeline ---

TEST_F(SegmentedTrackWriterTest, HundredSecondsAt48kHzMakeThreeFullSegmentsAndAShortLastOne) {
    auto writer = make(1, 48000, 30);
    ASSERT_TRUE(writer);
    // 100 s is 4800000 frames: three full segments of 1440000 (4320000 in all) and 480000 frames,
    // 10 s, for the fourth.
    ASSERT_FALSE(writer->writeSilence(100 * 48000).has_value());
    EXPECT_EQ(writer->sourceFramesWritten(), 4800000);
    EXPECT_EQ(writer->durationMs(), 100000);
    EXPECT_EQ(writer->fileFramesEstimate(), 4800000);

    // takeFinished returns only the segments published so far; the fourth is still a .part.
    std::vector<Segment> segments = writer->takeFinished();
    ASSERT_EQ(segments.size(), 3u);
    // The fourth segment is still being written.
    EXPECT_EQ(namesIn(track()),
              (std::set<std::string>{"000000.m4a", "000001.m4a", "000002.m4a", "000003.m4a.part"}));

    ASSERT_FALSE(writer->close().has_value());
    // Close publishes the fourth segment, which the second takeFinished returns.
    for (Segment& segment : writer->takeFinished()) segments.push_back(std::move(segment));
    ASSERT_EQ(segments.size(), 4u);
    const std::int64_t durations[] = {30000, 30000, 30000, 10000};
    const std::int64_t frames[] = {1440000, 1440000, 1440000, 480000};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Segment& segment = segments[static_cast<std::size_t>(i)];
        EXPECT_EQ(segment.sequence, i);
        EXPECT_EQ(segment.file, "microphone/" + SegmentedTrackWriter::fileName(i));
        EXPECT_EQ(segment.startMs, 30000 * i);
        EXPECT_EQ(segment.durationMs, durations[i]);
        // At 48 kHz, source and file frames are the same, so each start is the source boundary.
        EXPECT_EQ(segment.startFrame, 1440000LL * i);
        EXPECT_EQ(segment.frames, frames[i]);
        EXPECT_EQ(SegmentedTrackWriter::frameCount(recording() / segment.file).value(), frames[i]);
    }
    EXPECT_EQ(namesIn(track()),
              (std::set<std::string>{"000000.m4a", "000001.m4a", "000002.m4a", "000003.m4a"}));
}

// Recorded audio is the user's alone: the folders the writer makes, the segment being written and
// the finished one, whatever the umask.
TEST_F(SegmentedTrackWriterTest, FoldersAndSegmentsAreCreatedForTheUserAlone) {
    // With a umask of 0, default modes would pass through unmasked, so 0700 and 0600 can only come
    // from the writer itself.
    const testing::ScopedUmask umask(0);
    auto writer = make(1, 48000, 1);
    ASSERT_TRUE(writer);
    // 48100 frames with 1 s segments publish 000000.m4a and leave 100 frames in 000001.m4a.part.
    ASSERT_FALSE(writer->writeSilence(48000 + 100).has_value());
    ASSERT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a", "000001.m4a.part"}));

    const struct {
        fs::path path;
        mode_t mode;
    } expected[] = {
        {folder.path(), testing::permissionBits(folder.path())},  // not Quorel's: left as it was
        {recording(), 0700},
        {track(), 0700},
        {track() / "000000.m4a", 0600},
        {track() / "000001.m4a.part", 0600},
    };
    for (const auto& e : expected) EXPECT_EQ(testing::permissionBits(e.path), e.mode) << e.path;
    ASSERT_FALSE(writer->close().has_value());
    // The file published by close keeps the same owner-only mode.
    EXPECT_EQ(testing::permissionBits(track() / "000001.m4a"), 0600u);
}

TEST_F(SegmentedTrackWriterTest, From44100To48000) {
    auto writer = make(1, 44100, 30);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->segmentSourceFrames(), 1323000);
    // One segment plus 441 frames: 1323000 source frames become 1323000 × 48000 / 44100 = 1440000
    // file frames, and the extra 441 wait in the next .part.
    ASSERT_FALSE(writer->writeSilence(1323000 + 441).has_value());
    const std::vector<Segment> first = writer->takeFinished();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].startFrame, 0);
    EXPECT_EQ(first[0].frames, 1440000);
    EXPECT_EQ(first[0].durationMs, 30000);
    EXPECT_EQ(SegmentedTrackWriter::frameCount(recording() / first[0].file).value(), 1440000);

    auto short_ = make(1, 44100, 30);
    ASSERT_TRUE(short_);
    ASSERT_FALSE(short_->writeSilence(10000).has_value());
    // 10000 × 48000 / 44100 = 10884.35 rounds to 10884 file frames, and 10000 / 44.1 = 226.76
    // rounds to 227 ms.
    EXPECT_EQ(short_->fileFramesEstimate(), 10884);
    EXPECT_EQ(short_->durationMs(), 227);
}

TEST_F(SegmentedTrackWriterTest, SampleCountThatIsNotWholeFramesWritesNothing) {
    auto created =
        SegmentedTrackWriter::create(recording(), Track::Kind::system, 2, 48000, 48000, 30);
    ASSERT_TRUE(created.ok());
    auto& writer = *created.value();
    const float samples[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    // write counts samples, not frames. With 2 channels the count must be even, and 5 is refused
    // before anything is written.
    const auto failure = writer.write(samples, 5);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->description(),
              "sample count 5 not a multiple of 2 channels failed (error -22: Invalid argument)");
    EXPECT_EQ(failure->operation(), "sample count 5 not a multiple of 2 channels");
    EXPECT_EQ(writer.sourceFramesWritten(), 0);
    EXPECT_TRUE(namesIn(writer.folder()).empty());

    // Empty and negative counts and non-positive silence are no-ops.
    EXPECT_FALSE(writer.write(samples, 0).has_value());
    EXPECT_FALSE(writer.write(samples, -4).has_value());
    EXPECT_FALSE(writer.writeSilence(0).has_value());
    EXPECT_FALSE(writer.writeSilence(-10).has_value());
    EXPECT_EQ(writer.sourceFramesWritten(), 0);
    EXPECT_TRUE(namesIn(writer.folder()).empty());
}

TEST_F(SegmentedTrackWriterTest,
       BoundaryInsideOneWriteFinishesTheSegmentAndOpensTheNextPartAtOnce) {
    auto writer = make(1, 48000, 0.5);  // 24000 frames
    ASSERT_TRUE(writer);
    const std::vector<float> samples = testing::sineFrames(0, 30000, 1, 1000, 48000);
    // 30000 frames cross the 24000-frame boundary in one call, which must publish segment 0 and
    // also open segment 1's .part with the remaining 6000 frames.
    ASSERT_FALSE(writer->write(samples.data(), 30000).has_value());
    EXPECT_EQ(writer->sourceFramesWritten(), 30000);
    const std::vector<Segment> first = writer->takeFinished();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].frames, 24000);
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a", "000001.m4a.part"}));

    ASSERT_FALSE(writer->close().has_value());
    const std::vector<Segment> last = writer->takeFinished();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].sequence, 1);
    EXPECT_EQ(last[0].startFrame, 24000);
    EXPECT_EQ(last[0].frames, 6000);
    // 24000 / 48 = 500 ms and 6000 / 48 = 125 ms.
    EXPECT_EQ(last[0].startMs, 500);
    EXPECT_EQ(last[0].durationMs, 125);
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a", "000001.m4a"}));
}

TEST_F(SegmentedTrackWriterTest, CloseAndTakeFinishedTwice) {
    auto writer = make(2, 48000, 1);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->writeSilence(12345).has_value());
    ASSERT_FALSE(writer->close().has_value());
    // The bytes are read after the first close, so the check below can show the second close left
    // the file untouched.
    const std::string bytes = testing::readFile(track() / "000000.m4a");
    EXPECT_FALSE(writer->close().has_value());  // does nothing
    EXPECT_EQ(writer->takeFinished().size(), 1u);
    // takeFinished hands over the segments it returns, so a second call is empty.
    EXPECT_TRUE(writer->takeFinished().empty());
    EXPECT_EQ(testing::readFile(track() / "000000.m4a"), bytes);
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a"}));
}

TEST_F(SegmentedTrackWriterTest, CloseRightAfterABoundaryCreatesNoEmptyFile) {
    auto writer = make(1, 16000, 0.25);  // 4000 frames
    ASSERT_TRUE(writer);
    // 8000 frames end exactly on the second boundary. Both segments are published inside
    // writeSilence, and no .part is opened for a third.
    ASSERT_FALSE(writer->writeSilence(8000).has_value());
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a", "000001.m4a"}));
    ASSERT_FALSE(writer->close().has_value());
    EXPECT_EQ(writer->takeFinished().size(), 2u);
    // Close finds no open segment and publishes no empty file.
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a", "000001.m4a"}));
}

TEST_F(SegmentedTrackWriterTest, ReleasingTheWriterFinishesTheOpenSegment) {
    auto writer = make(1, 48000, 1);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->writeSilence(5000).has_value());
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a.part"}));
    // Destroying the writer publishes the 5000-frame .part as a finished file.
    writer.reset();
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a"}));
    EXPECT_EQ(SegmentedTrackWriter::frameCount(track() / "000000.m4a").value(), 5000);
}

// Segments tile the track exactly, whatever the source rate and the sizes of the writes, and
// every file is AAC-LC in m4a at 48 kHz holding exactly its segment's frames.
struct TilingCase {
    // One tiling run: the writer's settings, a cycle of write sizes, and the total number of
    // frames written.
    double sourceRate;
    int channels;
    double segmentSeconds;
    int firstSequence;
    std::int64_t startSourceFrame;
    std::vector<std::int64_t> writeFrames;  // repeated until `totalFrames`
    std::int64_t totalFrames;
};

TEST_F(SegmentedTrackWriterTest, SegmentsTileExactlyAcrossRatesAndWriteSizes) {
    // The resumed case has 11025-frame segments counted from source frame 123457. Its first file
    // frame is round(123457 × 48000 / 44100) = round(134374.97) = 134375, and its 33075 frames
    // fill exactly three segments.
    const TilingCase cases[] = {
        {48000, 1, 0.3, 0, 0, {1, 777, 4801, 12345}, 48000},
        {44100, 2, 0.3, 0, 0, {441, 1023, 2047, 9999}, 50000},
        {16000, 1, 0.3, 0, 0, {3, 160, 4799, 777}, 17777},
        {96000, 2, 0.3, 0, 0, {8192, 1, 12000, 333}, 100001},
        {44100, 1, 0.25, 5, 123457, {13229}, 33075},  // resumed track: later sequence and start
        {96000, 1, 0.2, 0, 0, {19199, 2}, 19201},     // the last segment holds one source frame
        {96000, 1, 19201.0 / 96000, 0, 0, {19202}, 19202},  // ... which rounds to no file frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sourceRate << " Hz, " << c.channels
                                          << " channels, start " << c.startSourceFrame);
        TestFolder scratch;
        auto created = SegmentedTrackWriter::create(scratch.path(), Track::Kind::mixed, c.channels,
                                                    c.sourceRate, 48000, c.segmentSeconds, 96000,
                                                    c.firstSequence, c.startSourceFrame);
        ASSERT_TRUE(created.ok()) << created.error().description();
        auto& writer = *created.value();
        std::int64_t written = 0;
        // Write sizes cycle through writeFrames, and the last write is cut short to land exactly
        // on totalFrames.
        for (std::size_t i = 0; written < c.totalFrames; ++i) {
            const std::int64_t frames =
                std::min(c.writeFrames[i % c.writeFrames.size()], c.totalFrames - written);
            const auto samples =
                testing::sineFrames(written, frames, c.channels, 440, c.sourceRate);
            ASSERT_FALSE(writer.write(samples.data(), frames * c.channels).has_value());
            written += frames;
        }
        ASSERT_FALSE(writer.close().has_value());
        const std::vector<Segment> segments = writer.takeFinished();

        // The expected segments: every span of segmentSourceFrames source frames, except one
        // that rounds to no file frame at all (no file is published for it).
        const std::int64_t end = c.startSourceFrame + c.totalFrames;
        // Maps a source frame to the nearest file frame; std::llround sends halves away from zero.
        const auto fileFrameAt = [&](std::int64_t sourceFrame) {
            return std::llround(48000.0 * static_cast<double>(sourceFrame) / c.sourceRate);
        };
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        // Spans are counted from startSourceFrame, not from 0, so a resumed track's boundaries
        // follow its own start.
        for (std::int64_t start = c.startSourceFrame; start < end;
             start += writer.segmentSourceFrames()) {
            const std::int64_t stop = std::min(start + writer.segmentSourceFrames(), end);
            // With 19200-frame spans and 19201 frames written, the last span maps 9600 to
            // round(9600.5) = 9601, which is one file frame. With 19201-frame spans and 19202
            // written, both ends map to 9601 (9600.5 and 9601.0), so that span gets no file.
            if (fileFrameAt(stop) > fileFrameAt(start)) spans.emplace_back(start, stop);
        }
        ASSERT_EQ(segments.size(), spans.size());
        EXPECT_EQ(writer.sourceFramesWritten(), end);
        EXPECT_EQ(writer.fileFramesEstimate(), fileFrameAt(end));
        // Each segment must start where the previous one ended in file frames, beginning at the
        // start frame's file frame; this is what makes the tiling exact.
        std::int64_t nextStart = fileFrameAt(c.startSourceFrame);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& segment = segments[i];
            SCOPED_TRACE(segment.file);
            EXPECT_EQ(segment.sequence, c.firstSequence + static_cast<int>(i));
            EXPECT_EQ(segment.file, "mixed/" + SegmentedTrackWriter::fileName(segment.sequence));
            EXPECT_EQ(segment.startFrame, nextStart);
            const auto [sourceStart, sourceEnd] = spans[i];
            EXPECT_EQ(segment.startMs,
                      std::llround(static_cast<double>(sourceStart) / c.sourceRate * 1000.0));
            EXPECT_EQ(
                segment.durationMs,
                std::llround(static_cast<double>(sourceEnd - sourceStart) / c.sourceRate * 1000.0));
            // Each end is checked against its source end mapped directly, not against a sum of
            // rounded lengths, so rounding cannot build up across segments.
            EXPECT_EQ(segment.startFrame + segment.frames, fileFrameAt(sourceEnd));
            nextStart = segment.startFrame + segment.frames;

            const fs::path path = scratch.path() / segment.file;
            const std::string bytes = testing::readFile(path);
            EXPECT_EQ(segment.byteSize, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(segment.sha256, testing::sha256Of(bytes));
            // hash recomputes size and digest from the disk, and they must match what the writer
            // recorded.
            const auto hashed = SegmentedTrackWriter::hash(path);
            ASSERT_TRUE(hashed.ok());
            EXPECT_EQ(hashed->byteSize, segment.byteSize);
            EXPECT_EQ(hashed->sha256, segment.sha256);

            const DecodedAudio audio = DecodedAudio::read(path);
            ASSERT_EQ(audio.error, "");
            EXPECT_EQ(audio.container, "mov,mp4,m4a,3gp,3g2,mj2");
            EXPECT_EQ(audio.majorBrand, "M4A ");
            EXPECT_EQ(audio.codec, "aac");
            EXPECT_EQ(audio.profile, "LC");
            EXPECT_EQ(audio.sampleRate, 48000);
            EXPECT_EQ(audio.channels, c.channels);
            EXPECT_EQ(audio.containerFrames, segment.frames);
            EXPECT_EQ(SegmentedTrackWriter::frameCount(path).value(), segment.frames);
            // Decoding adds the encoder's padding of the last 1024-frame packet, never less.
            EXPECT_GE(audio.decodedFrames(), segment.frames);
            // AAC codes 1024-frame packets, so the padding is always less than one packet.
            EXPECT_LT(audio.decodedFrames(), segment.frames + 1024);
        }
        EXPECT_EQ(nextStart, writer.fileFramesEstimate());
        // Only published files remain, one per segment.
        EXPECT_EQ(namesIn(writer.folder()).size(), segments.size());  // no ".part" left
    }
}

}  // namespace
}  // namespace quorel
