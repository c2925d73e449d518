/*
 * Checks crash repair's reading of segment files. A writer publishes two microphone segments, and
 * the manifest is then written listing only the first. ManifestStore::recoverUnfinished, given
 * SegmentedTrackWriter::frameCounter, must add the second with the frame count, size and hash the
 * writer itself reported. A second test feeds frameCount, the counter and hash with files that are
 * missing, not audio, or cut short. It checks their exact error texts, and shows that hash accepts
 * any readable file while frame counting needs a complete segment.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/storage/manifest_store.h"
#include "media/segmented_track_writer.h"
#include "media_test_support.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

constexpr const char* kId = "0190a3c2-7b1e-7000-8000-0000000000c1";

// A recording whose process ended after the writer had published segment 1 but before the
// manifest listed it: repair adopts 000001.m4a with the frames FFmpeg reads from the file, which
// are the ones the writer recorded, and the file's size and hash.
TEST(SegmentRecoveryTest, RepairAdoptsASegmentTheManifestMissed) {
    TestFolder root;
    const fs::path folder = root / "recording";
    auto created =
        SegmentedTrackWriter::create(folder, Track::Kind::microphone, 1, 44100, 48000, 0.5);
    ASSERT_TRUE(created.ok()) << created.error().description();
    auto& writer = *created.value();
    const auto samples = testing::sineFrames(0, 33000, 1, 440, 44100);
    ASSERT_FALSE(writer.write(samples.data(), 33000).has_value());  // 0.5 s + 0.248 s
    ASSERT_FALSE(writer.close().has_value());
    const std::vector<Segment> segments = writer.takeFinished();
    ASSERT_EQ(segments.size(), 2u);

    // Only segment 0 is listed, so 000001.m4a is on disk but unknown to the manifest, as when a
    // process ends between publishing a file and listing it.
    RecordingManifest manifest(kId, "Weekly sync", Timestamp{std::chrono::seconds(1700000000)},
                               MonotonicStart(123, true, 0),
                               {Track(Track::Kind::microphone, "microphone", writer.format(), 44100,
                                      std::nullopt, {segments[0]})});
    ASSERT_FALSE(ManifestStore::write(manifest, folder).has_value());

    // The returned list names each recording that was repaired; the frame counter is how repair
    // learns a segment's length from its file.
    EXPECT_EQ(ManifestStore::recoverUnfinished(root.path(), SegmentedTrackWriter::frameCounter()),
              std::vector<std::string>{kId});
    const auto repaired = ManifestStore::read(folder);
    ASSERT_TRUE(repaired.ok()) << repaired.error();
    ASSERT_EQ(repaired->tracks.size(), 1u);
    const std::vector<Segment>& adopted = repaired->tracks[0].segments;
    ASSERT_EQ(adopted.size(), 2u);
    EXPECT_EQ(adopted[0], segments[0]);
    // Everything the writer recorded for segment 1, read back from the file alone.
    EXPECT_EQ(adopted[1], segments[1]);
    // In 48 kHz file frames, 33000 × 48000 / 44100 = 35918.37 rounds to 35918, and segment 0 ends
    // at 22050 × 48000 / 44100 = 24000, which leaves 11918.
    EXPECT_EQ(adopted[1].frames, 35918 - 24000);
    const std::string bytes = testing::readFile(folder / "microphone" / "000001.m4a");
    EXPECT_EQ(adopted[1].byteSize, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(adopted[1].sha256, testing::sha256Of(bytes));
}

TEST(SegmentRecoveryTest, FilesThatAreNotCompleteSegmentsHaveNoFrameCount) {
    TestFolder folder;
    // A finished segment, then copies of it cut short.
    auto created =
        SegmentedTrackWriter::create(folder.path(), Track::Kind::microphone, 1, 48000, 48000, 1.0);
    ASSERT_TRUE(created.ok());
    // 20000 frames stay under the 48000-frame segment, so close publishes a single 000000.m4a.
    ASSERT_FALSE(created.value()->writeSilence(20000).has_value());
    ASSERT_FALSE(created.value()->close().has_value());
    const std::string whole = testing::readFile(folder / "microphone" / "000000.m4a");
    testing::writeFile(folder / "head.m4a", whole.substr(0, whole.size() / 2));  // no moov box
    testing::writeFile(folder / "text.m4a", "not audio at all");

    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"missing.m4a", "avformat_open_input failed (error -2: No such file or directory)"},
        {"text.m4a",
         "avformat_open_input failed (error -1094995529: Invalid data found when processing "
         "input)"},
        {"head.m4a", nullptr},  // which step refuses it depends on FFmpeg's probing
    };
    const auto counter = SegmentedTrackWriter::frameCounter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // frameCount reports why a file was refused; the counter from frameCounter, the form
        // repair uses, only reports that it was.
        const auto frames = SegmentedTrackWriter::frameCount(folder / c.file);
        ASSERT_FALSE(frames.ok());
        if (c.text) {
            EXPECT_EQ(frames.error().description(), c.text);
        }
        EXPECT_FALSE(counter(folder / c.file).has_value());
    }
    EXPECT_EQ(SegmentedTrackWriter::frameCount(folder / "microphone" / "000000.m4a").value(),
              20000);
    EXPECT_EQ(counter(folder / "microphone" / "000000.m4a"), std::optional<std::int64_t>(20000));

    // hash reads bytes without parsing them. A text file therefore hashes fine, while a directory
    // opens but fails on read, and a missing file fails on open.
    const auto hashed = SegmentedTrackWriter::hash(folder / "text.m4a");
    ASSERT_TRUE(hashed.ok());
    EXPECT_EQ(hashed->byteSize, 16);
    EXPECT_EQ(hashed->sha256, testing::sha256Of("not audio at all"));
    const auto missing = SegmentedTrackWriter::hash(folder / "missing.m4a");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().description(), "open failed (error -2: No such file or directory)");
    const auto folderRead = SegmentedTrackWriter::hash(folder.path());
    ASSERT_FALSE(folderRead.ok());
    EXPECT_EQ(folderRead.error().description(), "read failed (error -21: Is a directory)");
}

}  // namespace
}  // namespace quorel
