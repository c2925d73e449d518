// The archive store on its own: which ids and documents it takes, what lands on disk, and the
// rule for a segment sent twice.

#include "archive_server/archive_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive_server/content_digest.h"
#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel::archive_server {
namespace {

using quorel::testing::readFile;
using quorel::testing::TestFolder;
using quorel::testing::writeFile;
using Outcome = ArchiveStore::SegmentOutcome;

// A recording id that isValidRecordingId accepts, used by most tests below; tests that need a
// second recording use another id of the same shape.
constexpr const char* kId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
// The smallest kind of document that metadataProblem accepts: an object with a string title, a
// known captureStatus, and arrays for tracks and events. Tests compare stored files to this exact
// string, so editing it changes what they expect on disk.
constexpr const char* kMetadata =
    R"({"title":"Weekly","captureStatus":"recording","tracks":[],"events":[]})";

// Deterministic for a given seed, so a failing run can be reproduced. Different seeds give
// different payloads, which the conflict cases rely on (seeds 4 and 5 below). Each char keeps only
// the low byte of the 32-bit draw.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Always fills in the true SHA-256 of `bytes`, so putSegment's checksum check passes unless a test
// overwrites sha256 afterwards. The default of 1440000 frames per segment gives start frames like
// 7 * 1440000 = 10080000 for sequence 7.
ArchiveStore::SegmentUpload upload(TrackKind kind, std::uint64_t sequence, const std::string& bytes,
                                   std::uint64_t startFrame = 0, std::uint64_t frames = 1440000) {
    return {kind, sequence, ContentDigest::sha256Hex(bytes), startFrame, frames};
}

// Every file below `folder`, relative, sorted.
std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    // Sorting makes the result independent of directory iteration order, so tests can compare
    // whole lists. Folders themselves are left out because only regular files are kept.
    std::sort(files.begin(), files.end());
    return files;
}

// Each test gets a fresh folder. `store` is declared after `folder`, so it is constructed after
// it, and its root, folder/archive, is created by the ArchiveStore constructor.
class ArchiveStoreTest : public ::testing::Test {
  protected:
    TestFolder folder;
    ArchiveStore store{folder / "archive"};

    // A segment upload needs metadata first, or putSegment answers unknownRecording. An ASSERT
    // inside this helper returns only from the helper, but the failure is still recorded for the
    // test.
    void addRecording(const std::string& id = kId) {
        ASSERT_EQ(store.putMetadata(id, kMetadata).outcome, ArchiveStore::MetadataOutcome::created);
    }
};

// Going by these cases, an id is 1 to 64 characters of lower-case hex digits and hyphens, not
// starting with a hyphen. Dots, slashes, spaces, NUL, upper case, letters past f and non-ASCII
// bytes are all refused, so an accepted id can serve as a single path component.
TEST(ArchiveStoreIdTest, OnlyLowerCaseHexTokensAreRecordingIds) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {kId, true},          {"0", true},
        {"abc-123", true},    {std::string(64, 'a'), true},
        {"", false},          {".", false},
        {"..", false},        {"../x", false},
        {"a/b", false},       {"0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B", false},
        {"-abc", false},      {std::string(65, 'a'), false},
        {"ab cd", false},     {std::string("ab\0cd", 5), false},
        {"recording", false}, {"caf\xC3\xA9", false},
    };
    for (const auto& [id, valid] : cases) {
        // The quotes make empty ids and ids with spaces visible in a failure message.
        EXPECT_EQ(ArchiveStore::isValidRecordingId(id), valid) << "\"" << id << "\"";
    }
}

// A bad id is a caller error that throws invalid_argument, unlike refused metadata or segments,
// which come back as outcomes. "../outside" names the file next to the store root, so the final
// read shows that no call wrote outside the root.
TEST_F(ArchiveStoreTest, CallsWithABadIdThrowAndTouchNothing) {
    writeFile(folder / "outside", "untouched");
    for (const std::string id : {"..", "../outside", "a/b", ""}) {
        EXPECT_THROW(store.putMetadata(id, kMetadata), std::invalid_argument) << id;
        EXPECT_THROW(store.putSegment(id, upload(TrackKind::system, 0, "x"), "x"),
                     std::invalid_argument)
            << id;
        EXPECT_THROW(store.recording(id), std::invalid_argument) << id;
    }
    // The root exists, made by the constructor, but holds nothing.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "archive"));
    EXPECT_EQ(readFile(folder / "outside"), "untouched");
}

// metadataProblem returns nullopt for an accepted document and a message otherwise. Only a
// substring of the message is checked. An empty title, extra keys and missing tracks, events or
// final are accepted, but each of those keys is type-checked when present. A body with an invalid
// UTF-8 byte counts as invalid JSON.
TEST(ArchiveStoreMetadataTest, DocumentsNeedAnObjectWithTitleAndKnownCaptureStatus) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // body, expected problem ("" = accepted)
        {kMetadata, ""},
        {R"({"title":"","captureStatus":"completed","final":{"tracks":[]}})", ""},
        {R"({"title":"t","captureStatus":"interrupted"})", ""},
        {R"({"title":"t","captureStatus":"partial","extra":1})", ""},
        {"", "not valid JSON"},
        {"{\"title\":", "not valid JSON"},
        {R"(["title","captureStatus"])", "must be a JSON object"},
        {R"("just text")", "must be a JSON object"},
        {R"({"captureStatus":"completed"})", "string \"title\""},
        {R"({"title":7,"captureStatus":"completed"})", "string \"title\""},
        {R"({"title":"t"})", "string \"captureStatus\""},
        {R"({"title":"t","captureStatus":null})", "string \"captureStatus\""},
        {R"({"title":"t","captureStatus":"finished"})", "unknown captureStatus \"finished\""},
        {R"({"title":"t","captureStatus":"completed","tracks":{}})", "\"tracks\" must be an array"},
        {R"({"title":"t","captureStatus":"completed","events":"none"})",
         "\"events\" must be an array"},
        {R"({"title":"t","captureStatus":"completed","final":[]})", "\"final\" must be an object"},
        {"{\"title\":\"\xFF\",\"captureStatus\":\"completed\"}", "not valid JSON"},
    };
    for (const auto& [body, problem] : cases) {
        const auto found = ArchiveStore::metadataProblem(body);
        if (problem.empty()) {
            // value_or prints the unexpected problem when an accepted case is refused.
            EXPECT_FALSE(found.has_value()) << body << " -> " << found.value_or("");
        } else {
            // ASSERT keeps *found from being read when it is empty; it also stops the remaining
            // cases.
            ASSERT_TRUE(found.has_value()) << body;
            EXPECT_NE(found->find(problem), std::string::npos) << body << " -> " << *found;
        }
    }
}

// Invalid metadata is an outcome, not an exception, and leaves no recording folder behind. A
// segment for this id would therefore still be unknownRecording.
TEST_F(ArchiveStoreTest, RefusedMetadataCreatesNoRecording) {
    const auto result = store.putMetadata(kId, R"({"title":"t"})");
    EXPECT_EQ(result.outcome, ArchiveStore::MetadataOutcome::invalid);
    EXPECT_FALSE(result.problem.empty());
    EXPECT_FALSE(store.hasRecording(kId));
    EXPECT_TRUE(std::filesystem::is_empty(store.root()));
}

// `second` has its keys in another order and an escaped slash. Comparing the files byte for byte
// shows that bodies are stored as sent, not reparsed or normalised. Putting the same bytes again
// is unchanged.
TEST_F(ArchiveStoreTest, LatestMetadataWinsByteForByte) {
    const std::string second = R"({"captureStatus":"completed","title":"Weekly \/ final"})";
    EXPECT_EQ(store.putMetadata(kId, kMetadata).outcome, ArchiveStore::MetadataOutcome::created);
    EXPECT_EQ(readFile(store.metadataPath(kId)), kMetadata);
    EXPECT_EQ(store.putMetadata(kId, second).outcome, ArchiveStore::MetadataOutcome::replaced);
    EXPECT_EQ(store.putMetadata(kId, second).outcome, ArchiveStore::MetadataOutcome::unchanged);
    EXPECT_EQ(readFile(store.metadataPath(kId)), second);
    EXPECT_EQ(store.recording(kId)->metadata, second);
    // Only metadata.json remains, so replacing it leaves no temporary file behind.
    EXPECT_EQ(filesBelow(store.root()),
              std::vector<std::string>{std::string(kId) + "/metadata.json"});
}

// Sequence 7 goes to a six-digit, zero-padded name in a folder named after the track. A JSON
// record with the same stem sits beside the audio.
TEST_F(ArchiveStoreTest, ASegmentIsStoredWithItsRecordAndNoLeftovers) {
    addRecording();
    const std::string bytes = randomBytes(200000, 1);
    const auto result =
        store.putSegment(kId, upload(TrackKind::microphone, 7, bytes, 10080000, 1440000), bytes);
    ASSERT_EQ(result.outcome, Outcome::created);
    // `received` describes what actually arrived: 200000 bytes counted from the body, and the
    // digest computed from it.
    EXPECT_EQ(result.received, (ArchiveStore::Segment{7, 200000, ContentDigest::sha256Hex(bytes),
                                                      10080000, 1440000}));
    EXPECT_EQ(store.segmentPath(kId, TrackKind::microphone, 7),
              store.root() / kId / "microphone" / "000007.m4a");
    EXPECT_EQ(readFile(store.segmentPath(kId, TrackKind::microphone, 7)), bytes);
    const auto record =
        nlohmann::json::parse(readFile(store.segmentRecordPath(kId, TrackKind::microphone, 7)));
    // nlohmann::json equality compares values, so the key order in the file does not matter.
    EXPECT_EQ(record, (nlohmann::json{{"sequence", 7},
                                      {"byteSize", 200000},
                                      {"sha256", ContentDigest::sha256Hex(bytes)},
                                      {"startFrame", 10080000},
                                      {"frames", 1440000}}));
    const std::string prefix = std::string(kId) + "/";
    // Exactly these three files exist, so no temporary file survives a stored segment.
    EXPECT_EQ(filesBelow(store.root()),
              (std::vector<std::string>{prefix + "metadata.json", prefix + "microphone/000007.json",
                                        prefix + "microphone/000007.m4a"}));
}

// Without metadata nothing is written. With metadata, a wrong checksum is refused before the track
// folder is even created, and `received` still reports the digest of the bytes actually sent.
TEST_F(ArchiveStoreTest, RefusedSegmentsChangeNothing) {
    const std::string bytes = randomBytes(1000, 2);
    EXPECT_EQ(store.putSegment(kId, upload(TrackKind::system, 0, bytes), bytes).outcome,
              Outcome::unknownRecording);
    EXPECT_TRUE(std::filesystem::is_empty(store.root()));

    addRecording();
    auto wrong = upload(TrackKind::system, 0, bytes);
    // The digest of different bytes, so it can never match.
    wrong.sha256 = ContentDigest::sha256Hex(bytes + "x");
    const auto mismatch = store.putSegment(kId, wrong, bytes);
    EXPECT_EQ(mismatch.outcome, Outcome::checksumMismatch);
    EXPECT_EQ(mismatch.received.sha256, ContentDigest::sha256Hex(bytes));
    EXPECT_FALSE(std::filesystem::exists(store.root() / kId / "system"));
}

// A body received in pieces into the store: its size and checksum are taken as it arrives, the
// file itself becomes the segment when stored, and it is gone in every other case.
TEST_F(ArchiveStoreTest, AReceivedBodyBecomesTheSegmentOrIsRemoved) {
    addRecording();
    const std::string bytes = randomBytes(100000, 11);
    // Feeds the body in 7000-byte pieces: 100000 bytes is 14 full pieces and a last piece of 2000,
    // so append also sees a short piece.
    auto receive = [&](const std::string& content) {
        auto body = store.receiveBody();
        for (std::size_t at = 0; at < content.size(); at += 7000)
            body->append(std::string_view(content).substr(at, 7000));
        return body;
    };
    auto wrong = upload(TrackKind::microphone, 0, bytes);
    wrong.sha256 = ContentDigest::sha256Hex("other");
    // The steps depend on their order. "stored" must come before "the same again" and "another
    // frame range", and the first step uses an id that has no metadata.
    const struct {
        const char* what;
        std::string id;
        ArchiveStore::SegmentUpload upload;
        Outcome outcome;
    } steps[] = {
        {"no metadata", "0190a1b2-0000-7000-8000-000000000000",
         upload(TrackKind::microphone, 0, bytes), Outcome::unknownRecording},
        {"checksum of other bytes", kId, wrong, Outcome::checksumMismatch},
        {"stored", kId, upload(TrackKind::microphone, 0, bytes), Outcome::created},
        {"the same again", kId, upload(TrackKind::microphone, 0, bytes), Outcome::unchanged},
        {"another frame range", kId, upload(TrackKind::microphone, 0, bytes, 5), Outcome::conflict},
    };
    for (const auto& step : steps) {
        const std::string id = step.id;
        std::filesystem::path incoming;
        {
            auto body = receive(bytes);
            incoming = body->path();
            EXPECT_EQ(body->size(), bytes.size()) << step.what;
            const auto result = store.putSegment(id, step.upload, *body);
            EXPECT_EQ(result.outcome, step.outcome) << step.what;
            // The digest of the received bytes is reported even when the upload is refused.
            EXPECT_EQ(result.received.sha256, ContentDigest::sha256Hex(bytes)) << step.what;
        }
        EXPECT_FALSE(std::filesystem::exists(incoming)) << step.what << ": the body was left";
    }
    EXPECT_EQ(readFile(store.segmentPath(kId, TrackKind::microphone, 0)), bytes);
    // Bodies being received live in .incoming under the root. It is empty once every body has been
    // consumed or dropped.
    EXPECT_TRUE(std::filesystem::is_empty(store.root() / ".incoming"));
    // Neither .incoming nor the id refused as unknown appears as a recording.
    EXPECT_EQ(store.recordingIds(), std::vector<std::string>{kId});

    // A body that a crash cut short is removed when the store opens again.
    const auto left = store.receiveBody();
    left->append("partial");
    // `left` is still alive here, so its removal comes from opening the store on the same root,
    // not from the body's destructor.
    const ArchiveStore reopened(store.root());
    EXPECT_FALSE(std::filesystem::exists(left->path()));
}

// The checksum comparison ignores case, but the record keeps the lower-case digest computed by
// sha256Hex.
TEST_F(ArchiveStoreTest, AnUpperCaseChecksumMatchesToo) {
    addRecording();
    const std::string bytes = randomBytes(100, 3);
    auto shouted = upload(TrackKind::mixed, 0, bytes);
    std::transform(shouted.sha256.begin(), shouted.sha256.end(), shouted.sha256.begin(), ::toupper);
    EXPECT_EQ(store.putSegment(kId, shouted, bytes).outcome, Outcome::created);
    EXPECT_EQ(store.recording(kId)->segments.at(TrackKind::mixed).at(0).sha256,
              ContentDigest::sha256Hex(bytes));
}

// A resend is unchanged only when bytes, start frame and frame count all match. Any difference is
// a conflict that keeps the original. The same bytes under another track or sequence fill a new
// slot.
TEST_F(ArchiveStoreTest, TheSameSequenceAgainIsAcceptedOnlyWhenIdentical) {
    addRecording();
    const std::string original = randomBytes(5000, 4);
    const std::string other = randomBytes(5000, 5);
    ASSERT_EQ(store.putSegment(kId, upload(TrackKind::microphone, 3, original, 4320000), original)
                  .outcome,
              Outcome::created);

    struct Case {
        const char* what;
        ArchiveStore::SegmentUpload upload;
        std::string bytes;
        Outcome expected;
    };
    // Each case is measured against the segment stored above. Conflicts change nothing, and the
    // two created cases use other slots, so earlier cases cannot affect later ones.
    const std::vector<Case> cases = {
        {"same bytes and frames", upload(TrackKind::microphone, 3, original, 4320000), original,
         Outcome::unchanged},
        {"other bytes", upload(TrackKind::microphone, 3, other, 4320000), other, Outcome::conflict},
        {"one byte shorter", upload(TrackKind::microphone, 3, original.substr(1), 4320000),
         original.substr(1), Outcome::conflict},
        {"other start frame", upload(TrackKind::microphone, 3, original, 0), original,
         Outcome::conflict},
        {"other frame count", upload(TrackKind::microphone, 3, original, 4320000, 1439999),
         original, Outcome::conflict},
        {"same bytes, other track", upload(TrackKind::system, 3, original, 4320000), original,
         Outcome::created},
        {"same bytes, other sequence", upload(TrackKind::microphone, 4, original, 4320000),
         original, Outcome::created},
    };
    for (const auto& c : cases) {
        const auto result = store.putSegment(kId, c.upload, c.bytes);
        EXPECT_EQ(result.outcome, c.expected) << c.what;
        // For conflict and unchanged, `stored` carries the record already on disk, which here is
        // always the original's.
        if (c.expected == Outcome::conflict || c.expected == Outcome::unchanged) {
            ASSERT_TRUE(result.stored.has_value()) << c.what;
            EXPECT_EQ(result.stored->sha256, ContentDigest::sha256Hex(original)) << c.what;
        }
    }
    EXPECT_EQ(readFile(store.segmentPath(kId, TrackKind::microphone, 3)), original);
    const auto recording = store.recording(kId);
    // Microphone now holds sequences 3 and 4, so at(0) is sequence 3. Its start frame of 4320000 =
    // 3 * 1440000 shows that the conflicting start of 0 was not written.
    EXPECT_EQ(recording->segments.at(TrackKind::microphone).at(0).startFrame, 4320000u);
}

// A segment counts only when its record parses. recording() ignores audio with a missing or
// damaged record, and putSegment treats those slots as free, answering created rather than
// conflict, and replaces the old audio.
TEST_F(ArchiveStoreTest, AudioWithoutItsRecordCountsAsNotStored) {
    addRecording();
    const std::string bytes = randomBytes(3000, 6);
    // What a crash between writing the audio and writing its record leaves, and a damaged record.
    writeFile(store.segmentPath(kId, TrackKind::microphone, 0), "half");
    writeFile(store.segmentPath(kId, TrackKind::microphone, 1), "stale");
    writeFile(store.segmentRecordPath(kId, TrackKind::microphone, 1), "{\"sequence\":");
    EXPECT_TRUE(store.recording(kId)->segments.empty());

    for (std::uint64_t sequence : {0, 1}) {
        EXPECT_EQ(
            store.putSegment(kId, upload(TrackKind::microphone, sequence, bytes), bytes).outcome,
            Outcome::created);
        EXPECT_EQ(readFile(store.segmentPath(kId, TrackKind::microphone, sequence)), bytes);
    }
    // Both repaired slots now list as stored.
    EXPECT_EQ(store.recording(kId)->segments.at(TrackKind::microphone).size(), 2u);
}

TEST_F(ArchiveStoreTest, RecordingsListTheirSegmentsByTrackInSequenceOrder) {
    addRecording();
    addRecording("0190a1b2-0000-7000-8000-000000000000");
    // A folder without metadata.json is not a recording for recording() or recordingIds().
    std::filesystem::create_directories(store.root() / "0190ffff");  // a folder without metadata
    for (std::uint64_t sequence : {10, 2, 1234567, 0}) {
        // The seed comes from the sequence, so each segment gets its own bytes; 1234567 fits in
        // unsigned.
        const std::string bytes = randomBytes(64, static_cast<unsigned>(sequence));
        ASSERT_EQ(
            store
                .putSegment(kId, upload(TrackKind::microphone, sequence, bytes, sequence * 1440000),
                            bytes)
                .outcome,
            Outcome::created);
    }
    const std::string systemBytes = randomBytes(32, 99);
    ASSERT_EQ(store.putSegment(kId, upload(TrackKind::system, 0, systemBytes), systemBytes).outcome,
              Outcome::created);

    const auto recording = store.recording(kId);
    ASSERT_TRUE(recording.has_value());
    std::vector<std::uint64_t> sequences;
    for (const auto& segment : recording->segments.at(TrackKind::microphone))
        sequences.push_back(segment.sequence);
    // Segments are listed in numeric order, not by file name or insertion order.
    EXPECT_EQ(sequences, (std::vector<std::uint64_t>{0, 2, 10, 1234567}));
    EXPECT_EQ(recording->segments.at(TrackKind::system).size(), 1u);
    // A track with no segments has no entry at all, rather than an empty list.
    EXPECT_EQ(recording->segments.count(TrackKind::mixed), 0u);
    // Seven digits: the padding to six is a minimum, not a limit.
    EXPECT_TRUE(std::filesystem::exists(store.root() / kId / "microphone" / "1234567.m4a"));

    // Ids come back sorted: both start with "0190a1b2-", and then '0' sorts before 'c'.
    EXPECT_EQ(store.recordingIds(),
              (std::vector<std::string>{"0190a1b2-0000-7000-8000-000000000000", kId}));
    EXPECT_FALSE(store.recording("0190ffff").has_value());
    // A valid id with no folder gives nullopt rather than throwing.
    EXPECT_FALSE(store.recording("0190aaaa").has_value());
}

// Eight threads each put the shared sequence 0 and their own sequence i + 1 (1 to 8). Exactly one
// shared put may be created and the other seven must be unchanged, giving 9 created in all.
// Temporary file names start with '.', so the final loop finds any that were left.
TEST_F(ArchiveStoreTest, ConcurrentUploadsOfOneSegmentStoreItOnce) {
    addRecording();
    const std::string shared = randomBytes(50000, 7);
    std::atomic<int> created{0}, unchanged{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value so each thread keeps its own index; the store and the counters
        // are shared by reference.
        threads.emplace_back([&, i] {
            // Everyone sends the shared segment and one of their own.
            const std::string own = randomBytes(20000, 100 + static_cast<unsigned>(i));
            // Pointers in the pairs avoid copying the strings into the initializer list.
            for (const auto& [sequence, bytes] :
                 {std::pair<std::uint64_t, const std::string*>{0, &shared},
                  {static_cast<std::uint64_t>(i + 1), &own}}) {
                switch (
                    store.putSegment(kId, upload(TrackKind::microphone, sequence, *bytes), *bytes)
                        .outcome) {
                    case Outcome::created:
                        ++created;
                        break;
                    case Outcome::unchanged:
                        ++unchanged;
                        break;
                    default:
                        ++other;
                        break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(created, 9);  // the shared one once, and each thread's own
    EXPECT_EQ(unchanged, 7);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(store.recording(kId)->segments.at(TrackKind::microphone).size(), 9u);
    EXPECT_EQ(readFile(store.segmentPath(kId, TrackKind::microphone, 0)), shared);
    for (const auto& file : filesBelow(store.root())) {
        EXPECT_NE(std::filesystem::path(file).filename().string().front(), '.')
            << "temporary file left: " << file;
    }
}

// Stored recordings are readable by the server's user alone, whatever its umask: every folder the
// store creates is 0700 and every file 0600. A folder that was there before is left as it was.
TEST(ArchiveStoreRootTest, EverythingStoredIsPrivateToTheServersUser) {
    // The existing folder is set to 0755 first, so the store must be shown to leave it as it was.
    TestFolder folder;
    std::filesystem::create_directory(folder / "existing");
    std::filesystem::permissions(folder / "existing", std::filesystem::perms(0755));
    // With a umask of 0, default creation would leave files widely readable, so any 0700 or 0600
    // seen below must come from the store itself.
    const quorel::testing::ScopedUmask umask(0);
    // Both "a" and "archive" are missing and are created by the constructor.
    ArchiveStore store(folder / "existing" / "a" / "archive");
    ASSERT_EQ(store.putMetadata(kId, kMetadata).outcome, ArchiveStore::MetadataOutcome::created);
    const std::string bytes = randomBytes(1000, 2);
    ASSERT_EQ(store.putSegment(kId, upload(TrackKind::system, 0, bytes), bytes).outcome,
              Outcome::created);
    // Replacing the metadata must keep 0600 on the new file too.
    ASSERT_EQ(
        store
            .putMetadata(
                kId, R"({"title":"Renamed","captureStatus":"recording","tracks":[],"events":[]})")
            .outcome,
        ArchiveStore::MetadataOutcome::replaced);

    EXPECT_EQ(quorel::testing::permissionBits(folder / "existing"), 0755u);
    EXPECT_EQ(quorel::testing::permissionBits(folder / "existing" / "a"), 0700u);
    EXPECT_EQ(quorel::testing::permissionBits(store.root()), 0700u);
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store.root())) {
        // mode_t is the POSIX mode type.
        const mode_t expected = entry.is_directory() ? 0700 : 0600;
        EXPECT_EQ(quorel::testing::permissionBits(entry.path()), expected) << entry.path();
        ++checked;
    }
    // A count of exactly five also shows that this test left no other entry, such as a temporary
    // file or an .incoming folder, under the root.
    EXPECT_EQ(checked, 5) << "recording, metadata, track folder, segment and its record expected";
}

// Missing parent folders are created as well as the root. A root path that names a regular file
// makes the constructor throw, and any exception type is accepted here.
TEST(ArchiveStoreRootTest, AMissingRootIsCreatedAndAFileIsRefused) {
    TestFolder folder;
    ArchiveStore nested(folder / "a" / "b" / "archive");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a" / "b" / "archive"));
    writeFile(folder / "file", "x");
    EXPECT_ANY_THROW(ArchiveStore(folder / "file"));
}

}  // namespace
}  // namespace quorel::archive_server
