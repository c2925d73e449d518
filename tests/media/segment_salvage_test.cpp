/*
 * Tests getting audio back from a segment journal left by a crash. JournalScan runs on hand-built
 * MP4 boxes and must find where the last complete moof+mdat fragment ends. A fixture records a
 * tone through two writers and keeps one writer's journal as it stood before close.
 * SegmentSalvage::salvage must turn that journal into an m4a whose decoded samples match the
 * normally finished file, for whole journals and for journals cut at any byte; inputs that are not
 * journals must yield nothing. The last test runs crash repair with the salvager and checks how
 * the adopted segment is listed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "faulty_disk.h"
#include "media/journal_scan.h"
#include "media/segment_salvage.h"
#include "media/segmented_track_writer.h"
#include "media_test_support.h"
#include "support/decoded_audio.h"
#include "support/signal_measures.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::DecodedAudio;
using testing::FaultyDisk;
using testing::TestFolder;

// --- the scan, on hand-made boxes ---

std::string box(const std::string& type, std::size_t payload) {
    // The 32-bit big-endian size counts the box's own 8-byte header, so payload 20 gives size 28.
    // The type must be four characters for this layout to hold.
    const std::size_t size = payload + 8;
    std::string bytes = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                         static_cast<char>(size >> 8), static_cast<char>(size)};
    return bytes + type + std::string(payload, 'x');
}

std::string largeBox(const std::string& type, std::size_t payload) {
    const std::uint64_t size = payload + 16;
    // A size field of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
    std::string bytes = std::string("\0\0\0\1", 4) + type;
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(size >> shift));
    return bytes + std::string(payload, 'x');
}

TEST(JournalScanTest, EndsAtTheLastCompleteFragment) {
    // ftyp then moov is the header that must come before any fragment counts; each fragment is a
    // moof followed directly by its mdat.
    const std::string head = box("ftyp", 20) + box("moov", 600);
    const std::string first = box("moof", 280) + box("mdat", 12000);
    const std::string second = box("moof", 280) + box("mdat", 11000);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length;
        int fragments;
    };
    // The 64-bit case ends 288 bytes of moof plus 5016 of mdat after the header. A free box
    // between fragments is counted (its 18 bytes are in the length), but a trailing mfra is not. A
    // box between moof and mdat, a size of 0 or under 8, or boxes out of order stop the count at
    // the last good fragment. This holds even when a valid fragment follows, and with no complete
    // fragment the length is 0 despite a whole header.
    const Case cases[] = {
        {"nothing", "", 0, 0},
        {"header only", head, 0, 0},
        {"two fragments", head + first + second, (head + first + second).size(), 2},
        {"cut in the second mdat", (head + first + second).substr(0, (head + first).size() + 900),
         (head + first).size(), 1},
        {"cut in the second moof", (head + first + second).substr(0, (head + first).size() + 100),
         (head + first).size(), 1},
        {"cut in a box header", head + first + second.substr(0, 5), (head + first).size(), 1},
        {"cut in the first mdat", (head + first).substr(0, head.size() + 400), 0, 0},
        {"64-bit mdat size", head + box("moof", 280) + largeBox("mdat", 5000),
         head.size() + 288 + 5016, 1},
        {"free box between fragments", head + first + box("free", 10) + second,
         (head + first + second).size() + 18, 2},
        {"index after the fragments", head + first + box("mfra", 150), (head + first).size(), 1},
        {"box between moof and mdat", head + box("moof", 280) + box("free", 4) + box("mdat", 100),
         0, 0},
        {"size 0 (to the end)", head + first + std::string("\0\0\0\0mdat", 8) + "xxxx",
         (head + first).size(), 1},
        {"size below the header", head + first + std::string("\0\0\0\4moof", 8),
         (head + first).size(), 1},
        {"mdat without moof", head + box("mdat", 100) + first, 0, 0},
        {"fragment before the moov", box("ftyp", 20) + first + box("moov", 600), 0, 0},
        {"no ftyp", box("moov", 600) + first, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalScan scan = JournalScan::of(c.bytes);
        EXPECT_EQ(scan.completeLength, c.length);
        EXPECT_EQ(scan.fragments, c.fragments);
    }
}

// --- salvage from journals the writer wrote ---

constexpr double rate = 48000;
constexpr int channels = 2;
// Packets of 1024 frames; a fragment closes at the first packet that reaches a second.
constexpr std::int64_t fragmentFrames = 47 * 1024;

// A track writer's journal after `seconds` of a 1 kHz tone into a 30 s segment, as a crash would
// leave it; `reference` is the same audio finished normally.
class SegmentSalvageTest : public ::testing::Test {
  protected:
    // Writes the same tone into crashed and reference in 2400-frame pieces. Only the crashed
    // copy's journal bytes and flush history are captured, before close publishes it.
    void record(double seconds) {
        const auto frames = static_cast<std::int64_t>(seconds * rate);
        const auto samples = testing::sineFrames(0, frames, channels, 1000, rate);
        for (const fs::path& where : {folder / "crashed", folder / "reference"}) {
            auto created = SegmentedTrackWriter::create(where, Track::Kind::system, channels, rate,
                                                        rate, 30.0, 96000, 0, 0, disk.opener());
            ASSERT_TRUE(created.ok()) << created.error().description();
            auto writer = std::move(created).value();
            for (std::int64_t at = 0; at < frames; at += 2400) {
                const std::int64_t n = std::min<std::int64_t>(2400, frames - at);
                ASSERT_FALSE(writer->write(samples.data() + at * channels, n * channels));
            }
            if (where == folder / "crashed") {
                // This is read before close, because close turns the journal into the published
                // file and the .part no longer exists after it.
                journal = testing::readFile(part());
                syncedAtCrash = disk.synced[part()];
            }
            ASSERT_FALSE(writer->close());
        }
        // What a crash at this point leaves: the journal as it was, no finished file.
        fs::remove(folder / "crashed" / "system" / "000000.m4a");
        testing::writeFile(part(), journal);
        reference = DecodedAudio::read(folder / "reference" / "system" / "000000.m4a");
        ASSERT_EQ(reference.error, "");
        // The header's flush, then one per fragment.
        ASSERT_FALSE(syncedAtCrash.empty());
        // The first flush is the header alone. Dropping it leaves one entry per fragment, each the
        // journal length at that fragment's end.
        fragmentEnds.assign(syncedAtCrash.begin() + 1, syncedAtCrash.end());
    }

    // With 30 s segments, every length recorded here stays inside segment 0, so this is always the
    // journal under test.
    fs::path part() const { return folder / "crashed" / "system" / "000000.m4a.part"; }

    // The salvaged file holds the reference's first `frames` frames, decoded sample for sample,
    // and says so in its container.
    void expectReferenceAudio(const fs::path& file, std::int64_t frames) {
        EXPECT_EQ(SegmentedTrackWriter::frameCount(file).value(), frames);
        const DecodedAudio salvaged = DecodedAudio::read(file);
        ASSERT_EQ(salvaged.error, "");
        EXPECT_EQ(salvaged.majorBrand, "M4A ");
        EXPECT_EQ(salvaged.codec, "aac");
        EXPECT_EQ(salvaged.channels, channels);
        EXPECT_EQ(salvaged.containerFrames, frames);
        // Decoding may give more than `frames` because the last packet is padded; only the first
        // `frames` samples of each channel are compared.
        ASSERT_GE(salvaged.decodedFrames(), frames);
        for (int channel = 0; channel < channels; ++channel) {
            const auto& got = salvaged.planes[static_cast<std::size_t>(channel)];
            const auto& want = reference.planes[static_cast<std::size_t>(channel)];
            // std::mismatch returns the first position where the samples differ; its distance from
            // the start equals `frames` only when every compared sample agrees.
            const auto mismatch = std::mismatch(got.begin(), got.begin() + frames, want.begin());
            EXPECT_EQ(mismatch.first - got.begin(), frames) << "channel " << channel;
        }
    }

    TestFolder folder;
    FaultyDisk disk;
    std::string journal;
    DecodedAudio reference;
    std::vector<std::int64_t> syncedAtCrash;  // journal length at each flush before the crash
    std::vector<std::int64_t> fragmentEnds;   // the same after each flushed fragment
};

// Every flushed fragment comes back: 5.5 s of audio lose less than the last second, and the
// salvaged audio is the segment's own from its first frame (no priming left in it).
TEST_F(SegmentSalvageTest, RecoversEveryFlushedFragment) {
    record(5.5);
    // 5.5 s is 264000 frames. A fragment closes every 47 × 1024 = 48128 frames, since 46 packets
    // (47104 frames) fall short of 48000. Five fragments therefore end by frame 240640, and the
    // remaining 23360 frames were never flushed.
    ASSERT_EQ(fragmentEnds.size(), 5u);
    EXPECT_EQ(static_cast<std::int64_t>(journal.size()), fragmentEnds.back())
        << "nothing written after the last flush";

    const fs::path target = folder / "crashed" / "system" / "000000.m4a";
    const auto salvaged = SegmentSalvage::salvage(part(), target);
    ASSERT_TRUE(salvaged.ok()) << salvaged.error().description();
    EXPECT_EQ(salvaged->fragments, 5);
    // The count is the five fragments minus the encoder's priming frames; it must still exceed 4.5
    // s (216000 frames), so less than a second is lost.
    EXPECT_EQ(salvaged->frames, 5 * fragmentFrames - SegmentSalvage::primingFrames);
    EXPECT_GT(salvaged->frames, static_cast<std::int64_t>(4.5 * rate));
    expectReferenceAudio(target, salvaged->frames);
    EXPECT_TRUE(fs::exists(part())) << "the journal is repair's to delete";
}

// A journal cut at any byte gives back the fragments before the cut; one cut before its first
// fragment is complete holds nothing recoverable, and nothing is written for it.
TEST_F(SegmentSalvageTest, JournalCutAtRandomBytes) {
    // 3.2 s is 153600 frames, so three fragments of 48128 frames end by frame 144384.
    record(3.2);
    ASSERT_EQ(fragmentEnds.size(), 3u);
    // A fixed seed repeats the same cut positions on every run.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> anywhere(0, journal.size());
    // The fixed cuts cover an empty file, a cut inside the first box header, one byte short of the
    // first fragment's end, and exactly at that end.
    std::vector<std::size_t> cuts = {0, 8, static_cast<std::size_t>(fragmentEnds[0] - 1),
                                     static_cast<std::size_t>(fragmentEnds[0])};
    for (int i = 0; i < 16; ++i) cuts.push_back(anywhere(random));
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut << " of " << journal.size());
        const fs::path cutJournal = folder / "cut.m4a.part";
        const fs::path target = folder / "cut.m4a";
        // Removed first, so a file left by the previous cut cannot decide the existence checks
        // below.
        fs::remove(target);
        testing::writeFile(cutJournal, journal.substr(0, cut));
        // A fragment counts as whole only when its flush point lies at or before the cut.
        const auto whole = static_cast<int>(
            std::count_if(fragmentEnds.begin(), fragmentEnds.end(),
                          [&](std::int64_t end) { return end <= static_cast<std::int64_t>(cut); }));

        const auto salvaged = SegmentSalvage::salvage(cutJournal, target);
        if (whole == 0) {
            ASSERT_FALSE(salvaged.ok());
            EXPECT_EQ(salvaged.error().description(),
                      "complete fragment failed (error -61: No data available)");
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        ASSERT_TRUE(salvaged.ok()) << salvaged.error().description();
        EXPECT_EQ(salvaged->fragments, whole);
        EXPECT_EQ(salvaged->frames, whole * fragmentFrames - SegmentSalvage::primingFrames);
        expectReferenceAudio(target, salvaged->frames);
    }
}

TEST_F(SegmentSalvageTest, WhatIsNotAJournalHoldsNothing) {
    struct Case {
        const char* name;
        std::string bytes;  // absent file when empty
        const char* text;
    };
    const Case cases[] = {
        {"missing", "", "open failed (error -2: No such file or directory)"},
        {"text", "not audio at all", "complete fragment failed (error -61: No data available)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with no bytes leaves the path absent, so it tests a missing journal.
        const fs::path journalPath = folder / (std::string(c.name) + ".part");
        if (!c.bytes.empty()) testing::writeFile(journalPath, c.bytes);
        const auto salvaged = SegmentSalvage::salvage(journalPath, folder / "out.m4a");
        ASSERT_FALSE(salvaged.ok());
        EXPECT_EQ(salvaged.error().description(), c.text);
        // The callable handed to crash repair reports the same failures as a false result.
        EXPECT_FALSE(SegmentSalvage::salvager()(journalPath, folder / "out.m4a"));
        EXPECT_FALSE(fs::exists(folder / "out.m4a"));
    }
}

// Crash repair with the real salvager: the recording that was being written when its process
// ended gets its last segment back, listed with the size and hash of the file on disk.
TEST_F(SegmentSalvageTest, RepairAdoptsTheSalvagedSegment) {
    // 2.4 s is 115200 frames, so two fragments of 48128 are flushed and the rest is lost.
    record(2.4);
    const fs::path recording = folder / "crashed";
    // The manifest's system track lists no segments, so its only segment can come from the journal
    // alone.
    RecordingManifest manifest(
        "0190a3c2-7b1e-7000-8000-0000000000c2", "Standup",
        Timestamp{std::chrono::seconds(1700000000)}, MonotonicStart(123, true, 0),
        {Track(Track::Kind::system, "system", AudioFormat::aac(channels, rate, 96000), rate,
               std::nullopt, {})});
    ASSERT_FALSE(ManifestStore::write(manifest, recording).has_value());

    // Given both the frame counter and the salvager, repair returns the id of the recording it
    // fixed.
    EXPECT_EQ(ManifestStore::recoverUnfinished(folder.path(), SegmentedTrackWriter::frameCounter(),
                                               SegmentSalvage::salvager()),
              std::vector<std::string>{manifest.id});
    const auto repaired = ManifestStore::read(recording);
    ASSERT_TRUE(repaired.ok());
    ASSERT_EQ(repaired->tracks[0].segments.size(), 1u);
    const Segment& segment = repaired->tracks[0].segments[0];
    EXPECT_EQ(segment.frames, 2 * fragmentFrames - SegmentSalvage::primingFrames);
    const std::string bytes = testing::readFile(recording / "system" / "000000.m4a");
    EXPECT_EQ(segment.byteSize, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(segment.sha256, testing::sha256Of(bytes));
    expectReferenceAudio(recording / "system" / "000000.m4a", segment.frames);
    // Only the salvaged file remains: after repair the journal is gone, unlike after salvage
    // alone.
    EXPECT_EQ(testing::namesIn(recording / "system"), (std::set<std::string>{"000000.m4a"}));
}

}  // namespace
}  // namespace quorel
