#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faulty_disk.h"
#include "media/segmented_track_writer.h"
#include "media_test_support.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::FaultyDisk;
using testing::TestFolder;

// The journal changes nothing in what is published: the segment files are byte for byte the ones
// the writer made before it kept a journal (their SHA-256 from that writer, on Debian 12's
// FFmpeg 5.1), a tone of 441.7 Hz in 1 s segments written in pieces of 3000 frames. Once a
// segment is published its journal and temporary file are gone.
TEST(SegmentFormatTest, PublishedSegmentsAreTheRegularFilesOfBefore) {
    struct Case {
        double sourceRate;
        int channels;
        std::vector<std::string> sha256;
    };
    const Case cases[] = {
        {48000,
         2,
         {"f27fbe17cb5b41f6a29a955f4d705a66aea6f643e3183ac37d6d5abc8f817016",
          "93cf40b7c3791bb22d8546057e75c6c657510f5580025c3ddf47ccb24901ed38",
          "4029ce9e479aadfd761a7359fcd13672d410f9b9e3c84ac3a9a7fde91162ebc7"}},
        {44100,
         1,
         {"80561f4e0127abea101a308b6ba21be1875154895047e3cd204183b9eb3e24ce",
          "a1943103fed87ff8764ab39c862056abc3b402e93a298cffe01dfd2d0e4a4139",
          "a067c7b06d3778f6dd713cca174f18cc11e65534cbc80d4c82c5f438f366a0e7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sourceRate << " Hz");
        TestFolder folder;
        FaultyDisk disk;
        auto created =
            SegmentedTrackWriter::create(folder.path(), Track::Kind::system, c.channels,
                                         c.sourceRate, 48000, 1.0, 96000, 0, 0, disk.opener());
        ASSERT_TRUE(created.ok()) << created.error().description();
        auto& writer = *created.value();
        const auto total = static_cast<std::int64_t>(c.sourceRate * 2.5);
        const auto samples = testing::sineFrames(0, total, c.channels, 441.7, c.sourceRate);
        for (std::int64_t at = 0; at < total; at += 3000) {
            const std::int64_t n = std::min<std::int64_t>(3000, total - at);
            ASSERT_FALSE(writer.write(samples.data() + at * c.channels, n * c.channels));
        }
        ASSERT_FALSE(writer.close());

        const std::vector<Segment> segments = writer.takeFinished();
        ASSERT_EQ(segments.size(), c.sha256.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE(segments[i].file);
            EXPECT_EQ(segments[i].sha256, c.sha256[i]);
            const std::string bytes = testing::readFile(folder / segments[i].file);
            EXPECT_EQ(testing::sha256Of(bytes), c.sha256[i]);
            EXPECT_EQ(segments[i].byteSize, static_cast<std::int64_t>(bytes.size()));
            const fs::path journal = folder / (segments[i].file + ".part");
            EXPECT_FALSE(disk.synced[journal].empty()) << "the journal was never flushed";
        }
        EXPECT_EQ(testing::namesIn(folder / "system"),
                  (std::set<std::string>{"000000.m4a", "000001.m4a", "000002.m4a"}));
    }
}

}  // namespace
}  // namespace quorel
