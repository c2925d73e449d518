/*
 * Tests for ManifestStore::recoverUnfinished, which finds recordings still marked as recording
 * under a root folder and repairs their manifests. The tests cover marking a recording partial,
 * adopting finished segment files, recording an app-ended event and a gap event, and saving the
 * manifest. Each test writes manifests with ManifestCodec and puts fake segment files on disk. It
 * then runs the repair with a frame counter, and optionally a salvager, and compares the reread
 * manifest with an expected one. Frame counters and salvagers are lambdas; some record which files
 * they were asked about, and some change the disk mid-repair. Further tests check recordings that
 * must stay untouched, skipped folders, failed saves and the adoption step on its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/recording/manifest_codec.h"
#include "core/storage/manifest_store.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using Kind = RecordingEvent::Kind;

// Two distinct recording ids used where a test needs more than one recording; they differ only in
// their last character.
constexpr const char* kId = "0190a3c2-7b1e-7000-8000-00000000000a";
constexpr const char* kOtherId = "0190a3c2-7b1e-7000-8000-00000000000b";

// Builds a Timestamp from whole seconds since the Unix epoch.
Timestamp at(std::int64_t unixSeconds) {
    return Timestamp{std::chrono::seconds(unixSeconds)};
}

// Returns the bare file names directly inside `folder`, without recursing. Tests use it to prove
// no temporary or extra file was left behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Reads the inode number so a test can tell an in-place-identical file from one that was rewritten
// and renamed over. A failed stat is reported as a test failure, and a zero inode is returned.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Computed here with OpenSSL directly, independently of the code under test.
std::string sha256Hex(const std::string& bytes) {
    // EVP_MAX_MD_SIZE is large enough for any digest, and `length` receives the real size, which
    // is 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    char pair[3];
    // Each byte becomes two lowercase hex digits, so a SHA-256 digest yields a 64-character
    // string.
    for (unsigned int i = 0; i < length; ++i) {
        // `pair` holds two digits plus the terminator that snprintf always writes.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// Zero-pads the sequence to six digits, so 3 becomes "000003.m4a"; this matches the names the
// store is expected to recognise.
std::string segmentName(int sequence) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.m4a", sequence);
    return name;
}

// --- fake segment files and frame counters ---

// A stand-in for an m4a file: a "frames:<n>" header the test decoder understands, then filler
// whose length depends on `salt` so that sizes and hashes differ between files.
std::string fakeSegment(std::int64_t frames, int salt) {
    // The header line is the only part headerFrames reads. It ends with '\n', which headerFrames
    // needs to find the number's end.
    std::string bytes = "frames:" + std::to_string(frames) + "\n";
    // For salt 0 the filler is 50 bytes, and each unit of salt adds 13. The characters cycle
    // through 'a'..'z' with a salt-dependent offset, so equal-length files still differ in
    // content.
    for (int i = 0; i < 50 + salt * 13; ++i)
        bytes.push_back(static_cast<char>('a' + (i * 7 + salt) % 26));
    return bytes;
}

// The test decoder: reads the header of a fake segment; anything else cannot be decoded.
std::optional<std::int64_t> headerFrames(const fs::path& path) {
    // Returns nullopt rather than failing when the file is missing or is a directory, so
    // vanishing-file tests see an undecodable file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Only the first 64 bytes are read. The header must fit in them, and any frame count that fits
    // in an int64 does.
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string head(buffer, static_cast<std::size_t>(n));
    // rfind with position 0 matches only at the very start, so this is a prefix check.
    if (head.rfind("frames:", 0) != 0) return std::nullopt;
    const auto end = head.find('\n');
    // Without a newline in the bytes read, the file counts as undecodable, so a bare "frames:"
    // text with no newline does not decode.
    if (end == std::string::npos) return std::nullopt;
    // Offset 7 skips the "frames:" prefix, and the length stops before the newline.
    return std::stoll(head.substr(7, end - 7));
}

// A frame counter that also records which files it was asked about.
struct RecordingCounter {
    std::vector<std::string> asked;
    ManifestStore::FrameCounter counter() {
        // The lambda captures `this`, so the RecordingCounter must outlive every call the store
        // makes through it.
        return [this](const fs::path& path) {
            asked.push_back(path.parent_path().filename().string() + "/" +
                            path.filename().string());
            return headerFrames(path);
        };
    }
};

// --- manifests ---

Track microphoneTrack(std::vector<Segment> segments = {}, double fileRate = 48000) {
    // Milliseconds in these tests follow `fileRate`, the rate given to AudioFormat::aac. The fixed
    // 44100 passed next does not set them: the main scenario uses 48000 as fileRate and still
    // expects 48 kHz milliseconds.
    return Track(Track::Kind::microphone, "microphone", AudioFormat::aac(1, fileRate, 96000), 44100,
                 DeviceRef{"Headset", "headset-uid"}, std::move(segments));
}

Track systemTrack(std::vector<Segment> segments = {}, double fileRate = 48000) {
    // Same layout as microphoneTrack, with no device reference, so the manifest code must handle a
    // track without one.
    return Track(Track::Kind::system, "system", AudioFormat::aac(2, fileRate, 96000), 96000,
                 std::nullopt, std::move(segments));
}

// Segments 0..count-1 as a session lists them, each `frames` long (`ms` milliseconds).
std::vector<Segment> listed(const std::string& trackFolder, int count, std::int64_t frames,
                            std::int64_t ms) {
    // Segment fields in order: sequence, file, startFrame, frames, startMs, durationMs, byteSize,
    // sha256. Start values are i times the per-segment values. The byte size 1000+i and the
    // 64-character hash of repeated digits exist only in the manifest and are never checked
    // against a file.
    std::vector<Segment> segments;
    for (int i = 0; i < count; ++i) {
        segments.push_back(Segment{i, trackFolder + "/" + segmentName(i), i * frames, frames,
                                   i * ms, ms, 1000 + i,
                                   std::string(64, static_cast<char>('0' + i % 10))});
    }
    return segments;
}

RecordingEvent startedEvent() {
    // An event at offset 0. When it is the only event, the expected app-ended event also lands at
    // 0.
    return {0,
            Kind::started,
            {{"microphone", "Headset"}, {"device_sample_rate", "44100"}, {"source", "manual"}}};
}

RecordingManifest openRecording(const std::string& id, std::vector<Track> tracks,
                                std::vector<RecordingEvent> events = {startedEvent()}) {
    // The title, start time, monotonic start, project and name are fixed. The tests vary only the
    // id, the tracks and the events.
    RecordingManifest m(id, "Design review", at(1767225600),
                        MonotonicStart(5000000000ULL, true, 12), std::move(tracks), "project-1",
                        "Atlas");
    // Events are assigned after construction so callers can pass an empty list, as in the test
    // where a recording ends at zero.
    m.events = std::move(events);
    return m;
}

RecordingEvent appEndedEvent(std::int64_t offsetMs) {
    // In every test, `offsetMs` is the offset of the latest event already in the manifest (12345,
    // 4000 or 0). This pins where the repair places its own event.
    return {offsetMs,
            Kind::captureError,
            {{"reason", "app_ended_while_recording"}, {"detected", "next_launch"}}};
}

RecordingEvent gapEvent(std::int64_t fromMs, const std::string& unfinished = "") {
    // `from_ms` repeats the event offset as a string, so the offset and the detail must agree.
    RecordingEvent gap{
        fromMs, Kind::gap, {{"reason", "app_ended"}, {"from_ms", std::to_string(fromMs)}}};
    // The key is omitted when nothing is unfinished, rather than set to an empty string. This
    // matches the check that the key is absent in the zero-length test.
    if (!unfinished.empty()) gap.details["unfinished_files"] = unfinished;
    return gap;
}

// A recordings root in a fresh temporary folder.
class RecoverUnfinished : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary root that TestFolder owns and removes.
    fs::path root() const { return root_.path(); }

    // Saves `manifest` as <root>/<folderName or id>/manifest.json (not through the store).
    fs::path save(const RecordingManifest& manifest, const std::string& folderName = "") {
        // An empty folderName means "use the manifest's id". A non-empty one lets tests put a
        // recording in a folder whose name differs from its id.
        const fs::path folder = root() / (folderName.empty() ? manifest.id : folderName);
        testing::writeFile(folder / "manifest.json", ManifestCodec::encode(manifest));
        return folder;
    }

    // Puts a fake segment with `frames` frames at <folder>/<track>/NNNNNN.m4a; returns its bytes.
    std::string putSegment(const fs::path& folder, const std::string& track, int sequence,
                           std::int64_t frames) {
        // The salt mixes in the track name's length, so segments with the same number on different
        // tracks get different sizes and hashes.
        const std::string bytes = fakeSegment(frames, sequence + static_cast<int>(track.size()));
        testing::writeFile(folder / track / segmentName(sequence), bytes);
        return bytes;
    }

    // A failed read is reported as a test failure. A default manifest is then returned, so the
    // comparisons that follow fail instead of crashing.
    RecordingManifest reread(const fs::path& folder) {
        auto read = ManifestStore::read(folder);
        EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
        return read.ok() ? *read : RecordingManifest{};
    }

  private:
    TestFolder root_;
};

// --- the main scenario ---

TEST_F(RecoverUnfinished, AdoptsFinishedSegmentsAndRecordsWhatWasLost) {
    // Microphone: 0-2 listed, 3 and 4 finished on disk, 5 still being written.
    // System: 0-1 listed, 2 finished on disk, 3 still being written.
    const RecordingManifest original = openRecording(
        kId,
        {microphoneTrack(listed("microphone", 3, 1440000, 30000)),
         systemTrack(listed("system", 2, 1440000, 30000))},
        {startedEvent(),
         {12345, Kind::deviceChanged, {{"change", "default_output"}, {"device", "Speakers"}}}});
    // Segments 0-2 on each track are written to disk even though the manifest already lists them.
    // The counter expectation below proves they are not decoded again.
    const fs::path folder = save(original);
    for (int i = 0; i < 3; ++i) putSegment(folder, "microphone", i, 1440000);
    // 1000 frames at 48 kHz is 20.83 ms, which makes rounding visible in durationMs.
    const std::string mic3 = putSegment(folder, "microphone", 3, 1000);
    const std::string mic4 = putSegment(folder, "microphone", 4, 24025);
    // A ".part" holding four bytes with no header. With no salvager passed, it is only reported.
    testing::writeFile(folder / "microphone/000005.m4a.part", "half");
    for (int i = 0; i < 2; ++i) putSegment(folder, "system", i, 1440000);
    const std::string sys2 = putSegment(folder, "system", 2, 1000);
    testing::writeFile(folder / "system/000003.m4a.part", "half");

    RecordingCounter counter;
    // No salvager is passed here, so the ".part" files are only reported.
    const auto repaired = ManifestStore::recoverUnfinished(root(), counter.counter());

    // File-rate (48 kHz) milliseconds, rounded: 1000 frames = 20.83 ms, 24025 frames = 500.52 ms,
    // frame 4321000 = 90020.83 ms.
    RecordingManifest expected = original;
    expected.captureStatus = CaptureStatus::partial;
    // Start frame 4320000 is 3 × 1440000, the end of the listed run, and 4320000 / 48 gives the
    // start of 90000 ms.
    expected.tracks[0].segments.push_back(Segment{3, "microphone/000003.m4a", 4320000, 1000, 90000,
                                                  21, static_cast<std::int64_t>(mic3.size()),
                                                  sha256Hex(mic3)});
    // 4320000 + 1000 = 4321000 frames, which is 90020.83 ms and rounds to 90021. 24025 frames is
    // 500.52 ms and rounds to 501.
    expected.tracks[0].segments.push_back(Segment{4, "microphone/000004.m4a", 4321000, 24025, 90021,
                                                  501, static_cast<std::int64_t>(mic4.size()),
                                                  sha256Hex(mic4)});
    // The system run ends at 2 × 1440000 = 2880000 frames, which is 60000 ms. This segment ends at
    // 60021, before the microphone's end.
    expected.tracks[1].segments.push_back(Segment{2, "system/000002.m4a", 2880000, 1000, 60000, 21,
                                                  static_cast<std::int64_t>(sys2.size()),
                                                  sha256Hex(sys2)});
    // 90522 is the last microphone segment's start of 90021 plus its 501 ms. It is the latest end
    // of any track.
    expected.durationMs = 90522;
    // Offset 12345 is that of the device-change event, the latest one before the repair.
    expected.events.push_back(appEndedEvent(12345));
    // The gap starts at the audio end. Unfinished files of all tracks are comma-joined in sorted
    // order.
    expected.events.push_back(gapEvent(90522, "microphone/000005.m4a.part,system/000003.m4a.part"));

    // The returned ids are manifest ids, one per recording repaired.
    EXPECT_EQ(repaired, std::vector<std::string>{kId});
    const RecordingManifest result = reread(folder);
    EXPECT_EQ(result, expected);
    // A repaired recording gets no end time even though its status changes.
    EXPECT_FALSE(result.endedAt.has_value());
    EXPECT_EQ(counter.asked,
              (std::vector<std::string>{"microphone/000003.m4a", "microphone/000004.m4a",
                                        "system/000002.m4a"}))
        << "listed segments are not decoded again and nothing else is";
    // Unfinished files are reported, never adopted or deleted; no temporary file is left.
    EXPECT_TRUE(fs::exists(folder / "microphone/000005.m4a.part"));
    EXPECT_TRUE(fs::exists(folder / "system/000003.m4a.part"));
    // Only the manifest and the track folders remain, so the save left no temporary file next to
    // the manifest.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"manifest.json", "microphone", "system"}));
}

TEST_F(RecoverUnfinished, AdoptedSegmentCarriesTheSizeAndLowerCaseHashOfItsBytes) {
    // The microphone track starts with no segments, so the file written next is segment 0.
    const fs::path folder = save(openRecording(kId, {microphoneTrack()}));
    testing::writeFile(folder / "microphone/000000.m4a", "abc");
    // This counter ignores the file contents, since "abc" has no header, and answers by file name
    // alone.
    const ManifestStore::FrameCounter byName =
        [](const fs::path& path) -> std::optional<std::int64_t> {
        // 48000 frames at the 48 kHz file rate gives the 1000 ms checked below.
        if (path.filename() == "000000.m4a") return 48000;
        return std::nullopt;
    };

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), byName), std::vector<std::string>{kId});

    const auto segments = reread(folder).tracks[0].segments;
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].byteSize, 3);
    // The expected digest is a literal, so this check does not depend on the sha256Hex helper.
    EXPECT_EQ(segments[0].sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(segments[0].durationMs, 1000);
}

// Start times come from the running frame position at the file rate, not from adding up the
// rounded durations, and not from the source rate.
TEST_F(RecoverUnfinished, MillisecondsAreRoundedFromFramesAtTheFileRate) {
    // A 44100 Hz file rate, chosen so frame counts do not divide into whole milliseconds. The
    // listed segment's 441000 frames are exactly 10000 ms.
    const RecordingManifest original = openRecording(
        kId, {microphoneTrack({Segment{0, "microphone/000000.m4a", 0, 441000, 0, 10000, 10, "x"}},
                              44100)});
    const fs::path folder = save(original);
    // Segments 1-3 of 1000 frames each, each 22.68 ms at 44.1 kHz.
    for (int i = 1; i <= 3; ++i) putSegment(folder, "microphone", i, 1000);

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    ASSERT_EQ(result.tracks[0].segments.size(), 4u);
    struct Expected {
        std::int64_t startFrame, startMs, durationMs;
    };
    // 1000 / 44.1 = 22.68; 442000 / 44.1 = 10022.68; 443000 / 44.1 = 10045.35.
    const Expected expected[] = {{441000, 10000, 23}, {442000, 10023, 23}, {443000, 10045, 23}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const Segment& s = result.tracks[0].segments[static_cast<std::size_t>(i + 1)];
        EXPECT_EQ(s.startFrame, expected[i].startFrame);
        EXPECT_EQ(s.frames, 1000);
        EXPECT_EQ(s.startMs, expected[i].startMs);
        EXPECT_EQ(s.durationMs, expected[i].durationMs);
    }
    // The end is 444000 frames, which is 10068.03 ms, and equals the last start of 10045 plus 23.
    EXPECT_EQ(result.durationMs, 10068);
    // Gap offset and duration match, and no unfinished files are noted.
    EXPECT_EQ(result.events.back(), gapEvent(10068));
}

// --- adoption cases on the microphone track ---

struct AdoptionCase {
    // Used by PrintTo and as the generated test name, so it must be a valid, unique identifier.
    const char* name;
    int listedCount;                 // segments 0..listedCount-1 in the manifest, 48000 frames each
    std::vector<std::string> files;  // names in microphone/ (NNNNNN.m4a ones are decodable fakes)
    std::set<std::string> undecodable;  // of those, files the decoder cannot read
    std::vector<int> adopted;           // sequences expected to be added
    std::string unfinished;             // expected "unfinished_files", empty for none
    // False only for the case where the track folder does not exist at all.
    bool createTrackFolder = true;
};

// gtest uses this overload to print a parameter, so failures show the case name rather than raw
// bytes.
void PrintTo(const AdoptionCase& c, std::ostream* os) {
    *os << c.name;
}

class RecoverUnfinishedAdoption : public RecoverUnfinished,
                                  public ::testing::WithParamInterface<AdoptionCase> {};

// Listed segments are each 48000 frames (1000 ms). On-disk files get 480 × (position in `files` +
// 1) frames, a whole number of milliseconds at 48 kHz.
TEST_P(RecoverUnfinishedAdoption, AdoptsOnlyTheUnbrokenRunAfterTheLastListedSegment) {
    const AdoptionCase& c = GetParam();
    const RecordingManifest original =
        openRecording(kId, {microphoneTrack(listed("microphone", c.listedCount, 48000, 1000))});
    const fs::path folder = save(original);
    // Created even when `files` is empty, so an existing but empty folder is distinguished from
    // the NoTrackFolder case.
    if (c.createTrackFolder) fs::create_directories(folder / "microphone");
    std::map<std::string, std::int64_t> framesByName;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const std::string& name = c.files[i];
        // Frames depend on the file's index in `files`, not on its sequence number, so adopted
        // lengths differ from file to file.
        const std::int64_t frames = 480 * static_cast<std::int64_t>(i + 1);
        if (c.undecodable.count(name)) {
            // Text without a "frames:" header, which headerFrames reports as undecodable.
            testing::writeFile(folder / "microphone" / name, "not audio");
        } else {
            testing::writeFile(folder / "microphone" / name,
                               fakeSegment(frames, static_cast<int>(i)));
            framesByName[name] = frames;
        }
    }

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    const auto& segments = result.tracks[0].segments;
    // Listed segments stay, and only the expected adopted ones are appended after them.
    ASSERT_EQ(segments.size(), static_cast<std::size_t>(c.listedCount) + c.adopted.size());
    for (int i = 0; i < c.listedCount; ++i) {
        EXPECT_EQ(segments[static_cast<std::size_t>(i)],
                  original.tracks[0].segments[static_cast<std::size_t>(i)]);
    }
    // Adopted start frames continue from the manifest's listed frames, even when those listed
    // files are absent from disk, as in ListedFilesGoneFromDisk.
    std::int64_t nextStart = 48000LL * c.listedCount;
    for (std::size_t k = 0; k < c.adopted.size(); ++k) {
        const Segment& s = segments[static_cast<std::size_t>(c.listedCount) + k];
        const std::string name = segmentName(c.adopted[k]);
        SCOPED_TRACE(name);
        EXPECT_EQ(s.sequence, c.adopted[k]);
        EXPECT_EQ(s.file, "microphone/" + name);
        EXPECT_EQ(s.startFrame, nextStart);
        EXPECT_EQ(s.frames, framesByName[name]);
        EXPECT_EQ(s.byteSize,
                  static_cast<std::int64_t>(fs::file_size(folder / "microphone" / name)));
        nextStart += s.frames;
    }
    // Every length here is a whole number of milliseconds at 48 kHz.
    std::int64_t end = 1000LL * c.listedCount;
    // Dividing by 48 turns 48 kHz frames into whole milliseconds; for example, 480 frames is 10
    // ms.
    for (int sequence : c.adopted) end += framesByName[segmentName(sequence)] / 48;
    EXPECT_EQ(result.durationMs, end);
    // The gap starts where the last adopted segment ends, or at the listed end when nothing is
    // adopted.
    EXPECT_EQ(result.events.back(), gapEvent(end, c.unfinished));
    // Nothing on disk is deleted or renamed.
    for (const auto& name : c.files) EXPECT_TRUE(fs::exists(folder / "microphone" / name)) << name;
}

// Cases cover continuing after listed segments, a missing number or an undecodable file ending the
// run, no segment 0 when nothing is listed, ".part" reporting and sorting, ignored names and a
// missing track folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverUnfinishedAdoption,
    ::testing::Values(
        AdoptionCase{
            "EverythingAlreadyListed", 3, {"000000.m4a", "000001.m4a", "000002.m4a"}, {}, {}, ""},
        AdoptionCase{"ContinuesAfterTheListedSegments",
                     3,
                     {"000000.m4a", "000001.m4a", "000002.m4a", "000003.m4a", "000004.m4a"},
                     {},
                     {3, 4},
                     ""},
        AdoptionCase{"AMissingNumberEndsAdoption",
                     3,
                     {"000000.m4a", "000001.m4a", "000002.m4a", "000003.m4a", "000005.m4a"},
                     {},
                     {3},
                     ""},
        AdoptionCase{"NothingListedStartsAtZero",
                     0,
                     {"000000.m4a", "000001.m4a", "000002.m4a"},
                     {},
                     {0, 1, 2},
                     ""},
        AdoptionCase{"NothingListedAndNoZero", 0, {"000001.m4a", "000002.m4a"}, {}, {}, ""},
        AdoptionCase{"ListedFilesGoneFromDisk", 3, {"000003.m4a"}, {}, {3}, ""},
        AdoptionCase{"UndecodableFileEndsAdoption",
                     0,
                     {"000000.m4a", "000001.m4a", "000002.m4a"},
                     {"000001.m4a"},
                     {0},
                     ""},
        AdoptionCase{"UndecodableFirstFile",
                     1,
                     {"000000.m4a", "000001.m4a", "000002.m4a"},
                     {"000001.m4a"},
                     {},
                     ""},
        AdoptionCase{"PartFileIsReportedNotAdopted",
                     1,
                     {"000000.m4a", "000001.m4a.part"},
                     {},
                     {},
                     "microphone/000001.m4a.part"},
        AdoptionCase{"PartAfterAdoptedRun",
                     0,
                     {"000000.m4a", "000001.m4a", "000002.m4a.part"},
                     {},
                     {0, 1},
                     "microphone/000002.m4a.part"},
        AdoptionCase{
            "SeveralPartsSorted",
            0,
            {"000003.m4a.part", "000000.m4a", "000001.m4a.part", "000010.m4a.part"},
            {},
            {0},
            "microphone/000001.m4a.part,microphone/000003.m4a.part,microphone/000010.m4a.part"},
        AdoptionCase{
            "OtherNamesAreIgnored",
            0,
            {"0.m4a", "000000.M4A", "000000.m4a.bak", "000000.aac", "0000000.m4a", "notes.txt"},
            {},
            {},
            ""},
        AdoptionCase{"NoTrackFolder", 0, {}, {}, {}, "", false}),
    [](const ::testing::TestParamInfo<AdoptionCase>& info) {
        // The case name becomes the test name suffix, so names must be unique and contain only
        // letters, digits or underscores.
        return std::string(info.param.name);
    });

// Unfinished files of all tracks are listed together in ascending order, whatever the track order.
TEST_F(RecoverUnfinished, UnfinishedFilesOfAllTracksAreSortedAndJoined) {
    // The system track comes first here, yet the expected list starts with microphone files, so
    // sorting is over the combined paths.
    const fs::path folder = save(openRecording(kId, {systemTrack(), microphoneTrack()}));
    testing::writeFile(folder / "system/000000.m4a.part", "x");
    testing::writeFile(folder / "microphone/000010.m4a.part", "x");
    // 000009 sorts before 000010 because the names are zero-padded to a fixed width.
    testing::writeFile(folder / "microphone/000009.m4a.part", "x");

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});

    EXPECT_EQ(
        reread(folder).events.back(),
        gapEvent(0,
                 "microphone/000009.m4a.part,microphone/000010.m4a.part,system/000000.m4a.part"));
}

// --- where the audio ends ---

struct AudioEndCase {
    // Also the generated test name suffix.
    const char* name;
    // Each listed segment is 1440000 frames, which is 30000 ms.
    int microphoneSegments;  // listed, 30 s each
    int systemSegments;      // listed, 30 s each
    // Expected audio end in milliseconds: the largest track end, at 30000 ms per segment.
    std::int64_t end;
};

void PrintTo(const AudioEndCase& c, std::ostream* os) {
    *os << c.name;
}

class RecoverUnfinishedAudioEnd : public RecoverUnfinished,
                                  public ::testing::WithParamInterface<AudioEndCase> {};

// The segments are only listed; no files are put on disk, so the end comes from the manifest
// alone.
TEST_P(RecoverUnfinishedAudioEnd, IsTheLatestEndOfAnyTrack) {
    const AudioEndCase& c = GetParam();
    const fs::path folder = save(openRecording(
        kId, {microphoneTrack(listed("microphone", c.microphoneSegments, 1440000, 30000)),
              systemTrack(listed("system", c.systemSegments, 1440000, 30000))}));

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    EXPECT_EQ(result.durationMs, c.end);
    EXPECT_EQ(result.events.back(), gapEvent(c.end));
}

// Three microphone segments give 90000 and one gives 30000; two system segments give 60000; no
// segments at all gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, RecoverUnfinishedAudioEnd,
                         ::testing::Values(AudioEndCase{"MicrophoneLonger", 3, 2, 90000},
                                           AudioEndCase{"SystemLonger", 1, 2, 60000},
                                           AudioEndCase{"OnlySystem", 0, 1, 30000},
                                           AudioEndCase{"NoSegmentsAnywhere", 0, 0, 0}),
                         [](const ::testing::TestParamInfo<AudioEndCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RecoverUnfinished, WithoutSegmentsOrEventsTheRecordingEndsAtZero) {
    // An empty event list, so no earlier event can supply the app-ended offset.
    const fs::path folder = save(openRecording(kId, {microphoneTrack(), systemTrack()}, {}));

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    EXPECT_EQ(result.captureStatus, CaptureStatus::partial);
    EXPECT_EQ(result.durationMs, 0);
    // With no events and no segments, both new events sit at offset 0.
    EXPECT_EQ(result.events, (std::vector<RecordingEvent>{appEndedEvent(0), gapEvent(0)}));
    EXPECT_EQ(result.events.back().details.at("from_ms"), "0");
    // With no ".part" files, the key is absent rather than empty.
    EXPECT_EQ(result.events.back().details.count("unfinished_files"), 0u);
}

TEST_F(RecoverUnfinished, AnExistingDurationIsKept) {
    // One listed segment of 30000 ms, with a stored duration that disagrees with it.
    RecordingManifest original =
        openRecording(kId, {microphoneTrack(listed("microphone", 1, 1440000, 30000))});
    original.durationMs = 29000;
    const fs::path folder = save(original);
    // Adds segment 1 of 1000 frames (21 ms) after the listed run.
    putSegment(folder, "microphone", 1, 1000);

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    // A duration already in the manifest is not replaced by the audio end.
    EXPECT_EQ(result.durationMs, 29000);
    EXPECT_EQ(result.tracks[0].segments.size(), 2u);
    // The gap still starts at the audio end: 30000 + 21 = 30021, not 29000.
    EXPECT_EQ(result.events.back(), gapEvent(30021));
}

// --- what is left alone ---

// Written with a different layout than the store's own, so that any rewrite would show.
std::string foreignLayout(const RecordingManifest& manifest) {
    // Reparsing and dumping with four-space indentation gives different bytes from the codec's own
    // output. If the store rewrote the file in its own layout, the byte comparison would fail.
    return nlohmann::json::parse(ManifestCodec::encode(manifest)).dump(4) + "\n";
}

// One case per kind of manifest the repair must skip: a status other than recording, or a schema
// newer than it handles.
struct UntouchedCase {
    const char* name;
    CaptureStatus status;
    // Written into the manifest before encoding.
    int schemaVersion;
};

void PrintTo(const UntouchedCase& c, std::ostream* os) {
    *os << c.name;
}

class RecoverUnfinishedUntouched : public RecoverUnfinished,
                                   public ::testing::WithParamInterface<UntouchedCase> {};

// Segments 1 and the ".part" below would be adopted and reported if the repair wrongly ran, so any
// change would show.
TEST_P(RecoverUnfinishedUntouched, ManifestStaysByteForByteAndIsNotReturned) {
    RecordingManifest manifest =
        openRecording(kId, {microphoneTrack(listed("microphone", 1, 48000, 1000))});
    manifest.captureStatus = GetParam().status;
    manifest.schemaVersion = GetParam().schemaVersion;
    // Finished statuses get an end time and a duration, so each manifest is a plausible finished
    // recording.
    if (manifest.captureStatus != CaptureStatus::recording) {
        manifest.endedAt = at(1767225700);
        manifest.durationMs = 1000;
    }
    const fs::path folder = root() / kId;
    const std::string text = foreignLayout(manifest);
    testing::writeFile(folder / "manifest.json", text);
    putSegment(folder, "microphone", 0, 48000);
    putSegment(folder, "microphone", 1, 48000);  // adoptable if the repair wrongly ran
    testing::writeFile(folder / "microphone/000002.m4a.part", "x");
    // Taken before the run. Saving through a temporary file and a rename would give the manifest a
    // new inode.
    const ino_t inode = inodeOf(folder / "manifest.json");

    RecordingCounter counter;
    // The counter is never called either, so a skipped recording is not even scanned.
    EXPECT_TRUE(ManifestStore::recoverUnfinished(root(), counter.counter()).empty());

    EXPECT_EQ(testing::readFile(folder / "manifest.json"), text);
    EXPECT_EQ(inodeOf(folder / "manifest.json"), inode) << "the file must not even be rewritten";
    EXPECT_TRUE(counter.asked.empty());
    // No temporary or extra file appears in the recording folder.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"manifest.json", "microphone"}));
}

// Version 2 with any status but recording is skipped, and so is version 3 even while recording.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverUnfinishedUntouched,
    ::testing::Values(UntouchedCase{"Completed", CaptureStatus::completed, 2},
                      UntouchedCase{"Interrupted", CaptureStatus::interrupted, 2},
                      UntouchedCase{"AlreadyPartial", CaptureStatus::partial, 2},
                      UntouchedCase{"NewerSchemaStillRecording", CaptureStatus::recording, 3}),
    [](const ::testing::TestParamInfo<UntouchedCase>& info) {
        return std::string(info.param.name);
    });

// Version 1 manifests predate segment lists: they are only marked and noted, never adopted into.
TEST_F(RecoverUnfinished, SchemaVersionOneIsOnlyMarkedPartial) {
    // Runs once without and once with a stored duration, to show the duration is left as it was in
    // both cases.
    for (const std::optional<std::int64_t> duration :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{777}}) {
        SCOPED_TRACE(duration ? "with duration" : "without duration");
        // A separate root per iteration, so the first pass's repaired manifest does not affect the
        // second.
        TestFolder scratch;
        RecordingManifest original =
            openRecording(kId, {microphoneTrack(listed("microphone", 1, 48000, 1000))},
                          {startedEvent(),
                           {4000,
                            Kind::overflow,
                            {{"frames", "10"}, {"duration_ms", "0"}, {"track", "system"}}}});
        // Version 1 manifests get no adoption, no gap event and no salvage.
        original.schemaVersion = 1;
        original.durationMs = duration;
        const fs::path folder = scratch.path() / kId;
        testing::writeFile(folder / "manifest.json", ManifestCodec::encode(original));
        // An adoptable segment 1 and an unfinished ".part" that a version 2 repair would act on.
        putSegment(folder, "microphone", 1, 48000);
        testing::writeFile(folder / "microphone/000002.m4a.part", "x");

        RecordingCounter counter;
        EXPECT_EQ(ManifestStore::recoverUnfinished(scratch.path(), counter.counter()),
                  std::vector<std::string>{kId});

        RecordingManifest expected = original;
        expected.captureStatus = CaptureStatus::partial;
        // The only additions are the partial status and the app-ended event. It takes offset 4000
        // from the overflow event, the latest one.
        expected.events.push_back(appEndedEvent(4000));
        EXPECT_EQ(reread(folder), expected);
        // No file is decoded for a version 1 manifest.
        EXPECT_TRUE(counter.asked.empty());
    }
}

TEST_F(RecoverUnfinished, SecondRunChangesNothing) {
    // The first run adopts segment 1 and reports the ".part", after which the manifest is partial.
    const fs::path folder =
        save(openRecording(kId, {microphoneTrack(listed("microphone", 1, 48000, 1000))}));
    putSegment(folder, "microphone", 0, 48000);
    putSegment(folder, "microphone", 1, 24000);
    testing::writeFile(folder / "microphone/000002.m4a.part", "x");
    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});
    const std::string afterFirst = testing::readFile(folder / "manifest.json");
    const ino_t inode = inodeOf(folder / "manifest.json");
    // More audio turning up later must not be adopted into a repaired recording.
    putSegment(folder, "microphone", 2, 24000);

    RecordingCounter counter;
    // A partial recording is not open any more, so the second run returns nothing, decodes nothing
    // and keeps the same inode.
    EXPECT_TRUE(ManifestStore::recoverUnfinished(root(), counter.counter()).empty());

    EXPECT_EQ(testing::readFile(folder / "manifest.json"), afterFirst);
    EXPECT_EQ(inodeOf(folder / "manifest.json"), inode);
    EXPECT_TRUE(counter.asked.empty());
}

TEST_F(RecoverUnfinished, SkipsHiddenEntriesAndFoldersWithoutAReadableManifest) {
    // The only readable open recording at the top level of the root, and so the only id expected
    // back.
    const RecordingManifest open = openRecording(kId, {microphoneTrack()});
    save(open);
    RecordingManifest hidden = open;
    hidden.id = kOtherId;
    // A folder whose name starts with a dot is skipped even though it holds an open manifest.
    const fs::path hiddenFolder = save(hidden, ".trash");
    const std::string hiddenText = testing::readFile(hiddenFolder / "manifest.json");
    // Truncated JSON that cannot be parsed; it must be left exactly as written.
    testing::writeFile(root() / "garbage/manifest.json", "{\"schema_version\": 2");
    fs::create_directories(root() / "no-manifest/microphone");
    // A manifest-shaped file directly in the root is not a recording folder.
    testing::writeFile(root() / "loose-file.json", ManifestCodec::encode(hidden));
    fs::create_directories(root() / "manifest-is-a-folder/manifest.json");
    // A stale temporary-looking file in the root is neither removed nor read.
    testing::writeFile(root() / ".manifest.json.0000.tmp", "stale");

    const auto repaired = ManifestStore::recoverUnfinished(root(), headerFrames);

    EXPECT_EQ(repaired, std::vector<std::string>{kId});
    EXPECT_EQ(testing::readFile(hiddenFolder / "manifest.json"), hiddenText);
    EXPECT_EQ(testing::readFile(root() / "garbage/manifest.json"), "{\"schema_version\": 2");
    EXPECT_EQ(namesIn(root() / "no-manifest"), std::set<std::string>{"microphone"});
    EXPECT_TRUE(fs::is_directory(root() / "manifest-is-a-folder/manifest.json"));
    // Nothing in the root is created, removed or renamed.
    EXPECT_EQ(namesIn(root()),
              (std::set<std::string>{kId, ".trash", "garbage", "no-manifest", "loose-file.json",
                                     "manifest-is-a-folder", ".manifest.json.0000.tmp"}));
}

TEST_F(RecoverUnfinished, RepairsEveryOpenRecordingAndReturnsTheirIds) {
    const std::vector<std::string> openIds = {kId, kOtherId,
                                              "0190a3c2-7b1e-7000-8000-00000000000c"};
    // Three open recordings, each saved in a folder named after its id.
    for (const auto& id : openIds) save(openRecording(id, {microphoneTrack()}));
    RecordingManifest finished =
        openRecording("0190a3c2-7b1e-7000-8000-00000000000d", {microphoneTrack()});
    finished.captureStatus = CaptureStatus::completed;
    save(finished);
    // The id reported is the manifest's, even in a folder of another name.
    save(openRecording("0190a3c2-7b1e-7000-8000-00000000000e", {microphoneTrack()}),
         "renamed-by-hand");

    const auto repaired = ManifestStore::recoverUnfinished(root(), headerFrames);

    std::set<std::string> expected(openIds.begin(), openIds.end());
    expected.insert("0190a3c2-7b1e-7000-8000-00000000000e");
    // The return order is not checked. Comparing the size as well catches an id reported twice.
    EXPECT_EQ(std::set<std::string>(repaired.begin(), repaired.end()), expected);
    EXPECT_EQ(repaired.size(), expected.size());
    for (const auto& id : openIds)
        EXPECT_EQ(reread(root() / id).captureStatus, CaptureStatus::partial) << id;
    EXPECT_EQ(reread(root() / "renamed-by-hand").captureStatus, CaptureStatus::partial);
}

TEST_F(RecoverUnfinished, MissingOrUnlistableRootGivesNothing) {
    // A root that does not exist gives an empty result and is not created.
    EXPECT_TRUE(ManifestStore::recoverUnfinished(root() / "missing", headerFrames).empty());
    testing::writeFile(root() / "a-file", "x");
    // A root that is a regular file cannot be listed, and also gives an empty result.
    EXPECT_TRUE(ManifestStore::recoverUnfinished(root() / "a-file", headerFrames).empty());
    EXPECT_FALSE(fs::exists(root() / "missing"));
}

// --- decoder failures ---

TEST_F(RecoverUnfinished, UndecodableFileStopsOnlyItsOwnTrack) {
    const fs::path folder = save(openRecording(kId, {microphoneTrack(), systemTrack()}));
    putSegment(folder, "microphone", 0, 48000);
    putSegment(folder, "microphone", 1, 48000);
    // Segment 0 of the system track cannot be decoded, so its run ends before the decodable
    // segment 1.
    testing::writeFile(folder / "system/000000.m4a", "corrupt");
    putSegment(folder, "system", 1, 96000);

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames),
              std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    EXPECT_EQ(result.tracks[0].segments.size(), 2u);
    EXPECT_TRUE(result.tracks[1].segments.empty());
    // Two microphone segments of 48000 frames each are 2000 ms. The system track adds nothing.
    EXPECT_EQ(result.durationMs, 2000);
    EXPECT_EQ(result.events.back(), gapEvent(2000));
}

TEST_F(RecoverUnfinished, WithoutAFrameCounterNothingIsAdoptedButTheRepairStillHappens) {
    const fs::path folder = save(openRecording(kId, {microphoneTrack()}));
    putSegment(folder, "microphone", 0, 48000);

    // An empty FrameCounter function object: with nothing to count frames, no segment can be
    // adopted.
    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), ManifestStore::FrameCounter{}),
              std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    EXPECT_EQ(result.captureStatus, CaptureStatus::partial);
    EXPECT_TRUE(result.tracks[0].segments.empty());
    // The repair still adds the gap at 0, because nothing is listed or adopted.
    EXPECT_EQ(result.events.back(), gapEvent(0));
}

// The adoption step alone adds segments, the duration and the gap note, and nothing else.
TEST(ManifestStoreAdoption, AddsSegmentsDurationAndGapOnly) {
    // A bare folder with no manifest, since adoptFinishedSegments works on an in-memory manifest.
    TestFolder folder;
    testing::writeFile(folder / "microphone/000000.m4a", fakeSegment(4800, 1));
    RecordingManifest manifest = openRecording(kId, {microphoneTrack()});

    // Called directly, without recoverUnfinished, to separate adoption from marking and saving.
    ManifestStore::adoptFinishedSegments(manifest, folder.path(), headerFrames);

    // Status stays recording, and no app-ended event is added; only recoverUnfinished does those.
    EXPECT_EQ(manifest.captureStatus, CaptureStatus::recording);
    ASSERT_EQ(manifest.tracks[0].segments.size(), 1u);
    // 4800 frames at 48 kHz is 100 ms.
    EXPECT_EQ(manifest.tracks[0].segments[0].durationMs, 100);
    EXPECT_EQ(manifest.durationMs, 100);
    EXPECT_EQ(manifest.events, (std::vector<RecordingEvent>{startedEvent(), gapEvent(100)}));
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"microphone"})
        << "adoption saves nothing";
}

// --- files that vanish while the repair runs ---

// The decoder hook changes the disk in the middle of the repair, as another process (or a
// user) could; whatever is adopted must still be on disk and match what is recorded.
void expectAdoptedFilesMatchTheDisk(const fs::path& folder, const RecordingManifest& manifest) {
    // ASSERT_TRUE here returns only from this helper; the calling test keeps running.
    for (const auto& track : manifest.tracks) {
        for (const auto& segment : track.segments) {
            const fs::path path = folder / segment.file;
            ASSERT_TRUE(fs::is_regular_file(path)) << segment.file;
            EXPECT_EQ(segment.byteSize, static_cast<std::int64_t>(fs::file_size(path)))
                << segment.file;
            EXPECT_EQ(segment.sha256, sha256Hex(testing::readFile(path))) << segment.file;
        }
    }
}

// Each case removes or replaces a file at a different point of the repair.
struct VanishCase {
    const char* name;
    // Runs after the file at `path` was counted; `folder` is the recording folder.
    std::function<void(const fs::path& folder, const fs::path& path)> afterCounting;
    // The sequences expected in the repaired track, in order.
    std::vector<int> adopted;
};

void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.name;
}

class RecoverUnfinishedVanishing : public RecoverUnfinished,
                                   public ::testing::WithParamInterface<VanishCase> {};

TEST_P(RecoverUnfinishedVanishing, AdoptsOnlyFilesThatAreStillThere) {
    const fs::path folder = save(openRecording(kId, {microphoneTrack()}));
    // Four segments of 4800 frames (100 ms each), numbered 0-3.
    for (int i = 0; i < 4; ++i) putSegment(folder, "microphone", i, 4800);
    // Counts the frames first and then changes the disk, so the file is gone or changed after it
    // was counted.
    const ManifestStore::FrameCounter counter = [&](const fs::path& path) {
        auto frames = headerFrames(path);
        GetParam().afterCounting(folder, path);
        return frames;
    };

    ASSERT_EQ(ManifestStore::recoverUnfinished(root(), counter), std::vector<std::string>{kId});

    const RecordingManifest result = reread(folder);
    std::vector<int> sequences;
    for (const auto& segment : result.tracks[0].segments) sequences.push_back(segment.sequence);
    EXPECT_EQ(sequences, GetParam().adopted);
    expectAdoptedFilesMatchTheDisk(folder, result);
    // Each adopted segment is 100 ms, so the duration is 100 times the number adopted.
    EXPECT_EQ(result.durationMs, 100 * static_cast<std::int64_t>(GetParam().adopted.size()));
    EXPECT_EQ(result.events.back(), gapEvent(*result.durationMs));
}

// NextFileDeleted still adopts the counted segment 1 but not the gone segment 2. The later cases
// drop a file after counting, or the whole track folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverUnfinishedVanishing,
    ::testing::Values(VanishCase{"NextFileDeleted",
                                 [](const fs::path& folder, const fs::path& path) {
                                     // When segment 2 is removed, segment 3 is not reached either,
                                     // because the run is broken.
                                     if (path.filename() == "000001.m4a")
                                         fs::remove(folder / "microphone/000002.m4a");
                                 },
                                 {0, 1}},
                      VanishCase{"CountedFileDeletedBeforeItIsRead",
                                 [](const fs::path&, const fs::path& path) {
                                     // Removed after counting but before the store reads its
                                     // bytes, so segment 1 is not adopted and the run ends at 0.
                                     if (path.filename() == "000001.m4a") fs::remove(path);
                                 },
                                 {0}},
                      VanishCase{"CountedFileReplacedByAFolder",
                                 [](const fs::path&, const fs::path& path) {
                                     if (path.filename() == "000001.m4a") {
                                         fs::remove(path);
                                         // A folder under the same name, which is not a regular
                                         // file.
                                         fs::create_directory(path);
                                     }
                                 },
                                 {0}},
                      VanishCase{"TrackFolderDeleted",
                                 [](const fs::path& folder, const fs::path& path) {
                                     // The folder goes right after segment 0 is counted, so not
                                     // even segment 0 is adopted.
                                     if (path.filename() == "000000.m4a")
                                         fs::remove_all(folder / "microphone");
                                 },
                                 {}}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return std::string(info.param.name); });

// When the recording folder disappears mid-repair the save fails: the id is not reported and
// nothing is recreated; other recordings are repaired as usual.
TEST_F(RecoverUnfinished, RecordingFolderDeletedMidRepairIsNotReported) {
    // Two segments, so the counter is reached while this folder still exists.
    const fs::path doomed = save(openRecording(kId, {microphoneTrack()}));
    putSegment(doomed, "microphone", 0, 4800);
    putSegment(doomed, "microphone", 1, 4800);
    const fs::path survivor = save(openRecording(kOtherId, {microphoneTrack()}));
    putSegment(survivor, "microphone", 0, 4800);
    // Any file two levels under `doomed` makes the counter delete the whole recording folder.
    const ManifestStore::FrameCounter counter = [&](const fs::path& path) {
        auto frames = headerFrames(path);
        // parent_path twice turns <folder>/microphone/NNNNNN.m4a into <folder>.
        if (path.parent_path().parent_path() == doomed) fs::remove_all(doomed);
        return frames;
    };

    const auto repaired = ManifestStore::recoverUnfinished(root(), counter);

    EXPECT_EQ(repaired, std::vector<std::string>{kOtherId});
    // The failed save does not recreate the recording folder.
    EXPECT_FALSE(fs::exists(doomed));
    EXPECT_EQ(reread(survivor).tracks[0].segments.size(), 1u);
}

// A save that fails at the final rename leaves the recording as it was (to be tried again at the
// next start), reports nothing, and leaves no temporary file behind.
TEST_F(RecoverUnfinished, FailedSaveIsNotReported) {
    // The save is broken by the counter, which runs before the manifest is written back.
    const fs::path folder = save(openRecording(kId, {microphoneTrack()}));
    putSegment(folder, "microphone", 0, 4800);
    const ManifestStore::FrameCounter counter = [&](const fs::path& path) {
        auto frames = headerFrames(path);
        // A directory now stands where the manifest's rename target is, so the final rename fails.
        fs::remove(folder / "manifest.json");
        fs::create_directory(folder / "manifest.json");
        return frames;
    };

    EXPECT_TRUE(ManifestStore::recoverUnfinished(root(), counter).empty());

    // The directory is left in place.
    EXPECT_TRUE(fs::is_directory(folder / "manifest.json"));
    // No temporary file is left next to it.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"manifest.json", "microphone"}));
}

// --- salvaging the segment being written ---

// A test salvager: a ".part" whose content is "frames:<n>" becomes a fake segment of n frames at
// the finished name; anything else holds nothing recoverable.
struct RecordingSalvager {
    std::vector<std::string> asked;
    ManifestStore::Salvager salvager() {
        // Returning true means the finished file was written and may be adopted. Returning false
        // leaves the ".part" to be reported.
        return [this](const fs::path& part, const fs::path& finished) {
            asked.push_back(part.parent_path().filename().string() + "/" +
                            part.filename().string());
            const std::string bytes = testing::readFile(part);
            // The prefix is checked on the whole ".part" text. The frame count follows directly
            // and needs no newline.
            if (bytes.rfind("frames:", 0) != 0) return false;
            // Writes a decodable fake with salt 7 at the finished name, so headerFrames can count
            // its frames.
            testing::writeFile(finished, fakeSegment(std::stoll(bytes.substr(7)), 7));
            return true;
        };
    }
};

// The microphone's segment 2 was being written (its journal holds 0.5 s); the system track's
// journal holds nothing recoverable. Segment 2 is adopted after the finished segment 1 with its
// size and hash, a `salvaged` event says what it holds, the gap starts where it ends, and its
// ".part" is gone once the manifest lists it; the system track's ".part" is kept and reported.
TEST_F(RecoverUnfinished, SalvagesTheSegmentBeingWrittenAndReportsWhatHoldsNothing) {
    // One listed microphone segment and two listed system segments, each 48000 frames (1000 ms).
    const RecordingManifest original =
        openRecording(kId, {microphoneTrack(listed("microphone", 1, 48000, 1000)),
                            systemTrack(listed("system", 2, 48000, 1000))});
    const fs::path folder = save(original);
    putSegment(folder, "microphone", 0, 48000);
    const std::string mic1 = putSegment(folder, "microphone", 1, 48000);
    // 24000 frames at 48 kHz is 500 ms once salvaged.
    testing::writeFile(folder / "microphone/000002.m4a.part", "frames:24000");
    // No "frames:" prefix, so the salvager returns false for this file.
    testing::writeFile(folder / "system/000002.m4a.part", "ftyp and nothing else");

    RecordingSalvager salvager;
    EXPECT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames, salvager.salvager()),
              std::vector<std::string>{kId});

    // Read after the run because the salvager wrote it, so its size and hash are known only now.
    const std::string mic2 = testing::readFile(folder / "microphone/000002.m4a");
    RecordingManifest expected = original;
    expected.captureStatus = CaptureStatus::partial;
    expected.tracks[0].segments.push_back(Segment{1, "microphone/000001.m4a", 48000, 48000, 1000,
                                                  1000, static_cast<std::int64_t>(mic1.size()),
                                                  sha256Hex(mic1)});
    // Start frame 96000 = 48000 + 48000. It starts at 2000 ms and is 500 ms long, so the audio end
    // is 2500.
    expected.tracks[0].segments.push_back(Segment{2, "microphone/000002.m4a", 96000, 24000, 2000,
                                                  500, static_cast<std::int64_t>(mic2.size()),
                                                  sha256Hex(mic2)});
    expected.durationMs = 2500;
    // Offset 0 comes from the started event, the only one before the repair.
    expected.events.push_back(appEndedEvent(0));
    // The salvaged event sits at the segment's start of 2000 and records its file, duration and
    // byte size.
    expected.events.push_back({2000,
                               Kind::salvaged,
                               {{"file", "microphone/000002.m4a"},
                                {"duration_ms", "500"},
                                {"bytes", std::to_string(mic2.size())}}});
    // Only the system ".part", which held nothing, is reported as unfinished.
    expected.events.push_back(gapEvent(2500, "system/000002.m4a.part"));
    EXPECT_EQ(reread(folder), expected);
    // The system ".part" was also handed over, since it follows that track's listed run (0-1);
    // only its false result kept it.
    EXPECT_EQ(salvager.asked,
              (std::vector<std::string>{"microphone/000002.m4a.part", "system/000002.m4a.part"}));
    // The microphone ".part" is gone after the save, and its finished file remains.
    EXPECT_EQ(namesIn(folder / "microphone"),
              (std::set<std::string>{"000000.m4a", "000001.m4a", "000002.m4a"}));
    EXPECT_EQ(namesIn(folder / "system"), (std::set<std::string>{"000002.m4a.part"}));
}

// Only the ".part" of the number right after a track's unbroken run of finished files is the
// segment that was being written; any other is reported as before and never handed over.
TEST_F(RecoverUnfinished, SalvagesOnlyThePartThatContinuesTheTrack) {
    // Every ".part" here holds 4800 frames. Finished fakes are 48000 frames.
    struct Case {
        const char* name;
        std::vector<std::string> files;  // fake segments, or ".part" files of 4800 frames
        std::vector<std::string> asked;
        int segments;  // in the repaired track
        std::string unfinished;
    };
    // In each case only the ".part" numbered just after the run of finished files goes to the
    // salvager. Any other ".part" is only reported, including one whose finished file already
    // exists.
    const Case cases[] = {
        {"right after the run",
         {"000000.m4a", "000001.m4a.part"},
         {"microphone/000001.m4a.part"},
         2,
         ""},
        {"first segment", {"000000.m4a.part"}, {"microphone/000000.m4a.part"}, 1, ""},
        {"a number missing before it",
         {"000000.m4a", "000002.m4a.part"},
         {},
         1,
         "microphone/000002.m4a.part"},
        {"its finished file exists too",
         {"000000.m4a", "000000.m4a.part"},
         {},
         1,
         "microphone/000000.m4a.part"},
        {"older part beside the one written last",
         {"000000.m4a.part", "000000.m4a", "000001.m4a.part"},
         {"microphone/000001.m4a.part"},
         2,
         "microphone/000000.m4a.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew for each case, because the previous case's repair left the manifest partial.
        const fs::path folder = save(openRecording(kId, {microphoneTrack()}));
        for (const auto& name : c.files) {
            testing::writeFile(folder / "microphone" / name,
                               name.ends_with(".part") ? "frames:4800" : fakeSegment(48000, 1));
        }
        RecordingSalvager salvager;
        ASSERT_EQ(ManifestStore::recoverUnfinished(root(), headerFrames, salvager.salvager()),
                  std::vector<std::string>{kId});
        EXPECT_EQ(salvager.asked, c.asked);
        const RecordingManifest result = reread(folder);
        EXPECT_EQ(result.tracks[0].segments.size(), static_cast<std::size_t>(c.segments));
        const RecordingEvent& gap = result.events.back();
        EXPECT_EQ(gap.details.count("unfinished_files") ? gap.details.at("unfinished_files") : "",
                  c.unfinished);
        // Clears the recording before the next case reuses the same id and root.
        fs::remove_all(folder);
    }
}

// A salvaged segment whose manifest cannot be saved keeps its ".part": the next start repairs the
// recording again and adopts the file the salvage wrote.
TEST_F(RecoverUnfinished, FailedSaveKeepsTheSalvagedPart) {
    // The track has no segments and only a ".part" for number 0, so it is the one that continues
    // the track.
    const fs::path folder = save(openRecording(kId, {microphoneTrack()}));
    testing::writeFile(folder / "microphone/000000.m4a.part", "frames:4800");
    // Writes the finished file and then breaks the manifest rename target, so the save after
    // salvage fails.
    const ManifestStore::Salvager salvage = [&](const fs::path&, const fs::path& finished) {
        testing::writeFile(finished, fakeSegment(4800, 1));
        fs::remove(folder / "manifest.json");
        fs::create_directory(folder / "manifest.json");
        return true;
    };

    EXPECT_TRUE(ManifestStore::recoverUnfinished(root(), headerFrames, salvage).empty());
    // The finished file and its ".part" are both kept. The recording is still open, so the next
    // run can repair it and adopt that file.
    EXPECT_EQ(namesIn(folder / "microphone"),
              (std::set<std::string>{"000000.m4a", "000000.m4a.part"}));
}

}  // namespace
}  // namespace quorel
