#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "faulty_disk.h"
#include "media/segmented_track_writer.h"
#include "media_test_support.h"
#include "support/decoded_audio.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::FaultyDisk;
using testing::namesIn;
using testing::TestFolder;

constexpr double rate = 48000;
constexpr int channels = 2;
constexpr double segmentSeconds = 3;
constexpr int bitrate =
    192000;  // ~72 KB per segment: the muxer's 32 KB buffer spills during writes

// Noisy stereo audio, so that the encoder spends its whole bit rate; the same every run.
std::vector<float> noisyFrames(std::int64_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (float& sample : samples) sample = noise(generator);
    return samples;
}

// Writes `seconds` of audio in 0.1 s pieces until a write fails; returns the failure.
std::optional<WriterFailure> writeSeconds(SegmentedTrackWriter& writer, double seconds,
                                          unsigned seed = 1) {
    const auto pieces = static_cast<int>(std::lround(seconds * 10));
    for (int i = 0; i < pieces; ++i) {
        const auto samples = noisyFrames(4800, seed + static_cast<unsigned>(i));
        if (auto failure = writer.write(samples.data(), static_cast<std::int64_t>(samples.size())))
            return failure;
    }
    return std::nullopt;
}

class SegmentFaultsTest : public ::testing::Test {
  protected:
    std::unique_ptr<SegmentedTrackWriter> make(FaultyDisk& disk) {
        auto created =
            SegmentedTrackWriter::create(folder.path(), Track::Kind::system, channels, rate, 48000,
                                         segmentSeconds, bitrate, 0, 0, disk.opener());
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().description());
        return created.ok() ? std::move(created).value() : nullptr;
    }
    fs::path track() const { return folder / "system"; }

    // A published segment is complete: its recorded size and hash are the file's, and it decodes
    // to its frames.
    void expectPublished(const Segment& segment) {
        SCOPED_TRACE(segment.file);
        const std::string bytes = testing::readFile(folder / segment.file);
        EXPECT_EQ(segment.byteSize, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(segment.sha256, testing::sha256Of(bytes));
        EXPECT_EQ(SegmentedTrackWriter::frameCount(folder / segment.file).value(), segment.frames);
    }

    TestFolder folder;
};

// The disk fills up while the second segment is being written: in the middle of its audio (a
// journal fragment) or at its very end (the finished file). The failed step is named, the first
// segment stays published, the second is never renamed, and once there is room again the writer
// carries on with the same sequence number after the lost audio.
TEST_F(SegmentFaultsTest, FullDiskDuringASegment) {
    // Bytes written to the disk once the first segment of 3 s is published, and once the second
    // of 2.5 s is, from a run without faults.
    std::int64_t usedAfterFirst = 0, usedAfterSecond = 0;
    {
        TestFolder reference;
        FaultyDisk disk;
        const std::int64_t empty = disk.freeBytes;
        auto writer =
            SegmentedTrackWriter::create(reference.path(), Track::Kind::system, channels, rate,
                                         48000, segmentSeconds, bitrate, 0, 0, disk.opener());
        ASSERT_TRUE(writer.ok());
        ASSERT_FALSE(writeSeconds(*writer.value(), 3.0).has_value());
        usedAfterFirst = empty - disk.freeBytes;
        ASSERT_FALSE(writeSeconds(*writer.value(), 2.5, 31).has_value());
        ASSERT_FALSE(writer.value()->close().has_value());
        usedAfterSecond = empty - disk.freeBytes;
        ASSERT_EQ(writer.value()->takeFinished().size(), 2u);
    }

    struct Case {
        const char* name;
        std::int64_t freeBytes;
        bool failsInWrite;  // else in close()
        const char* text;
    };
    const Case cases[] = {
        {"during the audio", usedAfterFirst + 5000, true,
         "av_write_frame failed (error -28: No space left on device)"},
        {"at the finished file", usedAfterSecond - 200, false,
         "write failed: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(track());
        FaultyDisk disk;
        disk.freeBytes = c.freeBytes;
        auto writer = make(disk);
        ASSERT_TRUE(writer);

        std::optional<WriterFailure> failure = writeSeconds(*writer, 5.5);
        EXPECT_EQ(failure.has_value(), c.failsInWrite);
        if (!c.failsInWrite) {
            EXPECT_EQ(writer->sourceFramesWritten(), static_cast<std::int64_t>(5.5 * rate));
            failure = writer->close();
        } else {
            // It happened inside the second segment.
            EXPECT_GT(writer->sourceFramesWritten(), writer->segmentSourceFrames());
            EXPECT_LT(writer->sourceFramesWritten(), 2 * writer->segmentSourceFrames());
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->description(), c.text);

        const std::vector<Segment> published = writer->takeFinished();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].sequence, 0);
        expectPublished(published[0]);
        // The second segment's audio was never renamed to a final name.
        EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a", "000001.m4a.part"}));
        EXPECT_FALSE(writer->close().has_value());  // the failed segment is not open any more

        // Room again: the writer starts sequence 1 afresh where the timeline is now.
        disk.freeBytes = std::numeric_limits<std::int64_t>::max();
        const std::int64_t resumeAt = writer->sourceFramesWritten();
        ASSERT_FALSE(writeSeconds(*writer, 1.0, 100).has_value());
        ASSERT_FALSE(writer->close().has_value());
        const std::vector<Segment> resumed = writer->takeFinished();
        ASSERT_EQ(resumed.size(), 1u);
        EXPECT_EQ(resumed[0].sequence, 1);
        EXPECT_EQ(resumed[0].startFrame, resumeAt);  // after the lost audio
        EXPECT_GT(resumed[0].startFrame, published[0].startFrame + published[0].frames);
        EXPECT_EQ(resumed[0].frames, 48000);
        expectPublished(resumed[0]);
        EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a", "000001.m4a"}));
    }
}

TEST_F(SegmentFaultsTest, FailedFlushPublishesNothing) {
    FaultyDisk disk;
    disk.finishError = EIO;
    auto writer = make(disk);
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writeSeconds(*writer, 1.0).has_value());
    const auto failure = writer->close();
    ASSERT_TRUE(failure.has_value());
    ASSERT_NE(failure->storeError(), nullptr);
    EXPECT_EQ(*failure->storeError(), (StoreError{"fsync", EIO}));
    EXPECT_EQ(failure->description(), "fsync failed: Input/output error");
    EXPECT_TRUE(writer->takeFinished().empty());
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a.part"}));
}

// The journal cannot be flushed to stable storage: the segment fails at once rather than record
// audio a crash could lose.
TEST_F(SegmentFaultsTest, FailedJournalFlushFailsTheWrite) {
    FaultyDisk disk;
    disk.syncError = EIO;
    auto writer = make(disk);
    ASSERT_TRUE(writer);
    const auto failure = writeSeconds(*writer, 0.5);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->description(), "fdatasync failed (error -5: Input/output error)");
    EXPECT_TRUE(writer->takeFinished().empty());
    EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a.part"}));
}

// Places the track's files cannot go, made by replacing what the writer expects by something
// else (permission bits do not stop root). The failed step is named and nothing is published;
// once the obstacle is gone the same sequence number is written.
TEST_F(SegmentFaultsTest, UnwritableTrackFolder) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& track)> obstruct;
        std::function<void(const fs::path& track)> clear;
        bool failsInWrite;  // else in close()
        const char* text;
        std::set<std::string> left;  // what the track folder holds after the failure
    };
    const Case cases[] = {
        {"track folder replaced by a file",
         [](const fs::path& track) {
             fs::remove_all(track);
             testing::writeFile(track, "not a folder");
         },
         [](const fs::path& track) {
             fs::remove(track);
             fs::create_directory(track);
         },
         true,
         "open failed (error -20: Not a directory)",
         {}},
        {"part path is a folder",
         [](const fs::path& track) { fs::create_directory(track / "000000.m4a.part"); },
         [](const fs::path& track) { fs::remove(track / "000000.m4a.part"); },
         true,
         "open failed (error -21: Is a directory)",
         {"000000.m4a.part"}},
        {"final name taken by a folder",
         [](const fs::path& track) { testing::writeFile(track / "000000.m4a" / "keep", "x"); },
         [](const fs::path& track) { fs::remove_all(track / "000000.m4a"); },
         false,
         "rename segment failed: Is a directory",
         {"000000.m4a", "000000.m4a.part"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(track());
        FaultyDisk disk;
        auto writer = make(disk);
        ASSERT_TRUE(writer);
        c.obstruct(track());

        std::optional<WriterFailure> failure = writeSeconds(*writer, 0.5);
        EXPECT_EQ(failure.has_value(), c.failsInWrite);
        if (!failure) failure = writer->close();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->description(), c.text);
        EXPECT_TRUE(writer->takeFinished().empty());
        if (fs::is_directory(track())) {
            EXPECT_EQ(namesIn(track()), c.left);
            EXPECT_FALSE(fs::is_regular_file(track() / "000000.m4a"));
        }

        c.clear(track());
        ASSERT_FALSE(writeSeconds(*writer, 0.5).has_value());
        ASSERT_FALSE(writer->close().has_value());
        const auto segments = writer->takeFinished();
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].sequence, 0);
        expectPublished(segments[0]);
        EXPECT_EQ(namesIn(track()), (std::set<std::string>{"000000.m4a"}));
    }
}

TEST_F(SegmentFaultsTest, RecordingFolderThatIsAFileFailsCreation) {
    testing::writeFile(folder / "recording", "not a folder");
    auto created =
        SegmentedTrackWriter::create(folder / "recording", Track::Kind::microphone, 1, rate, 48000);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().description(), "mkdir failed (error -20: Not a directory)");
}

}  // namespace
}  // namespace quorel
