// Retention on recordings laid out by hand: the age rules, what counts as confirmed, segment paths
// that must never be followed, the recording being captured, the storage figures, and the faults
// (a receipt that cannot be made durable or is replaced meanwhile, a file that cannot be removed).
// The same rules on real recordings confirmed by the reference server are in
// local_retention_archive_test.cpp.

#include "core/local_storage/local_retention_manager.h"

#include <gtest/gtest.h>

#include "core/local_storage/local_retention.h"
#include "core/local_storage/local_storage_fixture.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using testing::confirmedState;
using testing::kServer;
using testing::readFile;
using testing::saveState;
using testing::segmentsPresent;
using testing::TestFolder;
using testing::writeRecording;

// A fixed instant that every age in these tests is measured back from, so the outcome does not
// depend on the clock at the time the test runs.
const Timestamp kNow = Timestamp(std::chrono::seconds(1'900'000'000));

// Sums the byteSize recorded for every segment of every track, which is what the manifest claims
// rather than what is on disk. The tests use it as the expected bytesFreed and prunableBytes. A
// manifest with no tracks gives 0.
std::int64_t segmentBytes(const RecordingManifest& manifest) {
    std::int64_t total = 0;
    for (const Track& track : manifest.tracks) {
        for (const Segment& segment : track.segments) total += segment.byteSize;
    }
    return total;
}

// What retention must never change in a recording folder.
struct Record {
    // Raw text of the manifest and of the upload receipt, read by file name from the recording
    // folder.
    std::string manifest, receipt;
    static Record of(const std::filesystem::path& folder) {
        return {readFile(folder / ManifestStore::fileName),
                readFile(folder / UploadState::fileName)};
    }
    // Equal only when both file contents match byte for byte, so any rewrite by retention shows up
    // as a difference.
    bool operator==(const Record&) const = default;
};

// Each test gets its own TestFolder, with a recordings root inside it that the tests lay their
// recordings out in.
class LocalRetentionManagerTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path root = folder / "recordings";

    void SetUp() override { std::filesystem::create_directories(root); }

    // A recording the server confirmed completely `age` before kNow.
    RecordingManifest confirmed(const std::string& id, std::chrono::seconds age = days(400)) {
        // The recording is written first, because confirmedState is built from that manifest and
        // folder. With the default age of 400 days it is past both the 30- and 90-day limits.
        const auto manifest = writeRecording(root, id);
        saveState(confirmedState(manifest, root / id, kNow - age), root / id);
        return manifest;
    }
};

// Table of policy, age and force cases run against a single fresh recording each. The boundary
// cases show that an age equal to the limit is already deleted: 30 days under days30 goes, 29
// stays.
TEST_F(LocalRetentionManagerTest, PolicyAndAgeDecideWhenConfirmedAudioGoes) {
    struct Case {
        const char* name;
        RetentionPolicy policy;
        std::optional<std::chrono::seconds> completedAgo;  // absent: no completed_at
        std::chrono::seconds receiptWrittenAgo;            // the file's modification time
        bool forceAll;
        bool deleted;
    };
    // In the completed_at case the receipt file looks 31 days old but completed_at says 29, and
    // the audio stays, so completed_at wins over the file time. The file time is used only when
    // completed_at is absent. forceAll deletes even under forever or one hour after completion.
    const std::vector<Case> cases = {
        {"30 days, completed 29 days ago", RetentionPolicy::days30, days(29), days(29), false,
         false},
        {"30 days, completed 30 days ago", RetentionPolicy::days30, days(30), days(30), false,
         true},
        {"30 days, completed 31 days ago", RetentionPolicy::days30, days(31), days(31), false,
         true},
        {"90 days, completed 31 days ago", RetentionPolicy::days90, days(31), days(31), false,
         false},
        {"90 days, completed 91 days ago", RetentionPolicy::days90, days(91), days(91), false,
         true},
        {"completed_at counts, not the file's time", RetentionPolicy::days30, days(29), days(31),
         false, false},
        {"no completed_at, receipt written 31 days ago", RetentionPolicy::days30, std::nullopt,
         days(31), false, true},
        {"no completed_at, receipt written 29 days ago", RetentionPolicy::days30, std::nullopt,
         days(29), false, false},
        {"completed in the future", RetentionPolicy::days30, -days(40), days(1), false, false},
        {"forever, completed 1000 days ago", RetentionPolicy::forever, days(1000), days(1000),
         false, false},
        {"forever on request, completed just now", RetentionPolicy::forever, 0s, 0s, true, true},
        {"30 days on request, completed an hour ago", RetentionPolicy::days30, 1h, 1h, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder per case, so the deletion done by one case cannot change the next;
        // that is why the same id can be reused.
        TestFolder caseFolder;
        const auto caseRoot = caseFolder / "recordings";
        const std::string id = "0190a1b2-0000-7000-8000-000000000001";
        const auto manifest = writeRecording(caseRoot, id);
        const auto recording = caseRoot / id;
        std::optional<Timestamp> completedAt;
        // A negative completedAgo, as in the future case, puts completedAt after kNow: with -40
        // days it is kNow + 40 days.
        if (c.completedAgo) completedAt = kNow - *c.completedAgo;
        saveState(confirmedState(manifest, recording, completedAt), recording);
        // Set after saveState, since saving the receipt would otherwise leave its modification
        // time at the real current time. from_sys converts the system-clock instant to the file
        // clock.
        std::filesystem::last_write_time(
            recording / UploadState::fileName,
            std::chrono::file_clock::from_sys(kNow - c.receiptWrittenAgo));
        // Snapshot taken after the modification time is set, so that any later rewrite of either
        // file by retention would show.
        const Record before = Record::of(recording);

        // No recording is marked active, so only policy, age and forceAll decide.
        const auto report = LocalRetentionManager().pruneUploadedAudio(
            caseRoot, kServer, c.policy, kNow, std::nullopt, c.forceAll);

        // The recording has four segment files, and they are expected to be either all present or
        // all gone, never a mix.
        EXPECT_EQ(segmentsPresent(manifest, recording), std::vector<bool>(4, !c.deleted));
        // Field order is recordingsPruned, filesDeleted, bytesFreed, failures. A kept recording
        // must give an all-zero report with no failures.
        const LocalPruneReport expected =
            c.deleted ? LocalPruneReport{1, 4, segmentBytes(manifest), {}} : LocalPruneReport{};
        EXPECT_EQ(report, expected);
        // Deletion must leave both the manifest and the receipt exactly as they were.
        EXPECT_EQ(Record::of(recording), before);
    }
}

// Each case breaks one condition of eligibility. Three views must agree on the result: the static
// check, the prunable count of measureStorage, and an actual forced prune.
TEST_F(LocalRetentionManagerTest, OnlyARecordingTheServerHoldsAsItIsNowIsEligible) {
    struct Case {
        const char* name;
        // Runs on the manifest and receipt after the confirmed receipt is built and before both
        // are written, so the change reaches disk.
        std::function<void(RecordingManifest&, UploadState&)> change;
        std::string server = kServer;
        bool eligible = false;
    };
    const std::vector<Case> cases = {
        {"everything confirmed", [](auto&, auto&) {}, kServer, true},
        {"no server configured", [](auto&, auto&) {}, ""},
        {"confirmed by another server", [](auto&, UploadState& s) { s.server = "https://other/"; }},
        {"still recording",
         [](RecordingManifest& m, auto&) { m.captureStatus = CaptureStatus::recording; }},
        {"schema 1", [](RecordingManifest& m, auto&) { m.schemaVersion = 1; }},
        {"a mixed track",
         [](RecordingManifest& m, auto&) { m.tracks[1].kind = Track::Kind::mixed; }},
        {"metadata never confirmed", [](auto&, UploadState& s) { s.metadataSentHash.reset(); }},
        {"metadata changed after it was confirmed",
         [](RecordingManifest& m, auto&) { m.projectName = "Assigned later"; }},
        {"one segment waiting for a retry",
         [](auto&, UploadState& s) {
             // Receipt entries are keyed by track kind and segment index, here the second system
             // segment.
             s.segments["system/1"].status = UploadState::Status::failed;
         }},
        {"one segment refused",
         [](auto&, UploadState& s) {
             s.segments["system/0"].status = UploadState::Status::conflict;
         }},
        {"one segment never attempted",
         [](auto&, UploadState& s) { s.segments.erase("microphone/1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder caseFolder;
        const auto caseRoot = caseFolder / "recordings";
        const std::string id = "0190a1b2-0000-7000-8000-000000000002";
        auto manifest = writeRecording(caseRoot, id);
        const auto recording = caseRoot / id;
        // The receipt is built from the unchanged manifest. A manifest edit made afterwards, such
        // as the project name, therefore no longer matches metadataSentHash.
        UploadState state = confirmedState(manifest, recording, kNow - days(400));
        c.change(manifest, state);
        // The manifest is rewritten so that the on-disk copy carries the change; nullopt means the
        // write succeeded. ASSERT stops this case if it did not.
        ASSERT_EQ(ManifestStore::write(manifest, recording), std::nullopt);
        saveState(state, recording);

        EXPECT_EQ(LocalRetentionManager::isFullyUploadedOnDisk(recording, manifest, c.server),
                  c.eligible);
        const LocalRetentionManager retention;
        const auto stats = retention.measureStorage(caseRoot, c.server, std::nullopt);
        EXPECT_EQ(stats.prunableCount, c.eligible ? 1 : 0);
        // forceAll is true, so age cannot be what keeps an eligible recording; only eligibility
        // decides.
        const auto report = retention.pruneUploadedAudio(
            caseRoot, c.server, RetentionPolicy::days30, kNow, std::nullopt, true);
        EXPECT_EQ(report.filesDeleted, c.eligible ? 4 : 0);
        EXPECT_EQ(segmentsPresent(manifest, recording), std::vector<bool>(4, !c.eligible));
    }
}

TEST_F(LocalRetentionManagerTest, TheMetadataHashMayNameTheFolderThroughALink) {
    // The worker was given the recordings folder through a symbolic link; retention is given the
    // real path. The hash of the folder's resolved form still matches.
    const auto linkedRoot = folder / "linked";
    std::filesystem::create_directory_symlink(root, linkedRoot);
    const std::string id = "0190a1b2-0000-7000-8000-000000000003";
    const auto manifest = writeRecording(root, id);
    // The receipt is built from the resolved path of the linked folder but saved through the real
    // root, and the check is then made through the link.
    saveState(confirmedState(manifest, std::filesystem::canonical(linkedRoot / id), kNow),
              root / id);
    EXPECT_TRUE(LocalRetentionManager::isFullyUploadedOnDisk(linkedRoot / id, manifest, kServer));
    // forever with forceAll removes policy and age from the picture, so the four deletions show
    // that the link path was accepted.
    const auto report = LocalRetentionManager().pruneUploadedAudio(
        linkedRoot, kServer, RetentionPolicy::forever, kNow, std::nullopt, true);
    EXPECT_EQ(report.filesDeleted, 4);
}

TEST_F(LocalRetentionManagerTest, SegmentPathsOutsideTheirTrackFolderAreNeverDeleted) {
    const std::string id = "0190a1b2-0000-7000-8000-000000000004";
    // The expected list below shows that with this argument the recording has one segment file in
    // each track folder.
    auto manifest = writeRecording(root, id, 1);
    const auto recording = root / id;
    const auto outside = folder / "outside.m4a";
    testing::writeFile(outside, "not a recording");
    testing::writeFile(recording / "system/000005.m4a", "system audio");
    // A link inside the track folder that points outside the recording.
    std::filesystem::create_symlink(outside, recording / "microphone/000002.m4a");
    // A directory whose name looks like a segment file.
    std::filesystem::create_directories(recording / "microphone/000006.m4a");

    Track& microphone = manifest.tracks[0];
    const std::vector<std::string> badPaths = {
        "microphone/../system/000000.m4a",  // a ".." component
        outside.string(),                   // absolute
        "system/000005.m4a",                // the system folder, listed in the microphone track
        "microphone/000002.m4a",            // a symbolic link
        "microphone/000003.m4a",            // missing
        "microphone/000006.m4a",            // a folder
    };
    for (const auto& path : badPaths) {
        // Appended after the valid segment, with indices continuing from the current count so
        // every entry is distinct.
        microphone.segments.push_back({static_cast<int>(microphone.segments.size()), path, 0, 1, 0,
                                       1, 1, std::string(64, '0')});
    }
    // The manifest is written before the receipt is built, so the receipt confirms the bad entries
    // as well and the recording stays eligible. The two deletions then show that path filtering,
    // not ineligibility, is what spares the rest.
    ASSERT_EQ(ManifestStore::write(manifest, recording), std::nullopt);
    saveState(confirmedState(manifest, recording, kNow - days(400)), recording);

    const std::vector<std::filesystem::path> expected = {recording / "microphone/000000.m4a",
                                                         recording / "system/000000.m4a"};
    // Only the two real files inside their own track folders survive the filtering, microphone
    // first and then system.
    EXPECT_EQ(LocalRetentionManager::segmentFiles(recording, manifest), expected);

    const auto report = LocalRetentionManager().pruneUploadedAudio(
        root, kServer, RetentionPolicy::days30, kNow, std::nullopt, false);
    EXPECT_EQ(report.filesDeleted, 2);
    for (const char* kept :
         {"system/000005.m4a", "microphone/000002.m4a", "microphone/000006.m4a"}) {
        // symlink_status checks the entry itself, so the link counts as kept even though its
        // target is outside the recording.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(recording / kept)))
            << kept;
    }
    // The target of the link must not be removed or changed.
    EXPECT_EQ(readFile(outside), "not a recording");
}

TEST_F(LocalRetentionManagerTest, ATrackFolderThatIsALinkIsNotFollowed) {
    const std::string id = "0190a1b2-0000-7000-8000-000000000005";
    auto manifest = writeRecording(root, id, 1);
    const auto recording = root / id;
    // The system folder is moved aside and replaced by a link to it: the paths still resolve
    // inside the recording, but not to the system folder the manifest names.
    std::filesystem::rename(recording / "system", recording / "system-real");
    // The manifest still names system/000000.m4a, which now resolves through the link into
    // system-real.
    std::filesystem::create_directory_symlink(recording / "system-real", recording / "system");
    saveState(confirmedState(manifest, recording, kNow - days(400)), recording);

    const std::vector<std::filesystem::path> expected = {recording / "microphone/000000.m4a"};
    EXPECT_EQ(LocalRetentionManager::segmentFiles(recording, manifest), expected);
    // The report is not checked; what matters is that the file reached through the linked track
    // folder survives.
    LocalRetentionManager().pruneUploadedAudio(root, kServer, RetentionPolicy::days30, kNow,
                                               std::nullopt, false);
    EXPECT_TRUE(std::filesystem::exists(recording / "system-real/000000.m4a"));
}

TEST_F(LocalRetentionManagerTest, TheRecordingBeingCapturedIsNeitherCountedNorPruned) {
    // Both recordings are confirmed 400 days ago, so only being the active recording separates
    // them.
    const auto active = confirmed("0190a1b2-0000-7000-8000-000000000006");
    const auto other = confirmed("0190a1b2-0000-7000-8000-000000000007");
    const LocalRetentionManager retention;
    const auto stats = retention.measureStorage(root, kServer, active.id);
    // The active recording still counts toward recordingCount but not toward prunableCount or
    // prunableBytes.
    EXPECT_EQ(stats.recordingCount, 2);
    EXPECT_EQ(stats.prunableCount, 1);
    EXPECT_EQ(stats.prunableBytes, segmentBytes(other));

    const auto report =
        retention.pruneUploadedAudio(root, kServer, RetentionPolicy::days30, kNow, active.id, true);
    EXPECT_EQ(report, (LocalPruneReport{1, 4, segmentBytes(other), {}}));
    EXPECT_EQ(segmentsPresent(active, root / active.id), std::vector<bool>(4, true));
    EXPECT_EQ(segmentsPresent(other, root / other.id), std::vector<bool>(4, false));
}

TEST_F(LocalRetentionManagerTest, MeasuresEveryRecordingAndTheFreeSpace) {
    const auto uploaded = confirmed("0190a1b2-0000-7000-8000-000000000008");
    const auto pending = writeRecording(root, "0190a1b2-0000-7000-8000-000000000009");
    // Extra files inside a recording folder, such as the partial file and the hidden file, add
    // their 500 and 7 bytes to the total.
    testing::writeFile(root / pending.id / "microphone/000002.m4a.part", std::string(500, 'p'));
    testing::writeFile(root / pending.id / ".hidden", std::string(7, 'h'));
    // Not recordings: no manifest, hidden, a plain file.
    testing::writeFile(root / "no-manifest/microphone/000000.m4a", std::string(300, 'x'));
    writeRecording(root, ".0190a1b2-0000-7000-8000-00000000000a");
    testing::writeFile(root / "notes.txt", "x");

    LocalRetentionManager::Config config;
    std::filesystem::path askedFor;
    // Records which path free space was asked for and returns a fixed figure, so availableBytes
    // can be compared exactly.
    config.availableBytes = [&](const std::filesystem::path& path) -> std::optional<std::int64_t> {
        askedFor = path;
        return 123456789;
    };
    const auto stats = LocalRetentionManager(config).measureStorage(root, kServer, std::nullopt);

    const auto size = [&](const std::string& id, const char* name) {
        return static_cast<std::int64_t>(std::filesystem::file_size(root / id / name));
    };
    LocalStorageStats expected;
    expected.recordingCount = 2;
    // The total counts the manifest and receipt of the uploaded recording, but only the manifest
    // of the pending one, which has no receipt. Segment bytes come from the manifests, so the sum
    // assumes the files match their recorded sizes.
    expected.totalBytes = segmentBytes(uploaded) + size(uploaded.id, "manifest.json") +
                          size(uploaded.id, "uploads.json") + segmentBytes(pending) +
                          size(pending.id, "manifest.json") + 500 + 7;
    expected.prunableCount = 1;
    expected.prunableBytes = segmentBytes(uploaded);
    expected.availableBytes = 123456789;
    EXPECT_EQ(stats, expected);
    // Free space is measured on the recordings root itself.
    EXPECT_EQ(askedFor, root);

    // Without a server nothing is prunable; the rest is measured the same.
    const auto noServer = LocalRetentionManager(config).measureStorage(root, "", std::nullopt);
    EXPECT_EQ(noServer.totalBytes, expected.totalBytes);
    EXPECT_EQ(noServer.prunableCount, 0);
}

TEST_F(LocalRetentionManagerTest, AFolderThatCannotBeListedIsReported) {
    const auto missing = folder / "missing";
    const LocalRetentionManager retention;
    const auto stats = retention.measureStorage(missing, kServer, std::nullopt);
    EXPECT_EQ(stats.recordingCount, 0);
    ASSERT_TRUE(stats.problem.has_value());
    // rfind with position 0 is a prefix test; the text after the colon comes from the operating
    // system and is not fixed.
    EXPECT_EQ(stats.problem->rfind(
                  "The recordings folder " + missing.string() + " could not be listed: ", 0),
              0u)
        << *stats.problem;
    const auto report = retention.pruneUploadedAudio(missing, kServer, RetentionPolicy::days30,
                                                     kNow, std::nullopt, true);
    // Pruning a folder that cannot be listed reports that same message as its only failure.
    EXPECT_EQ(report.failures, std::vector<std::string>{*stats.problem});
}

TEST_F(LocalRetentionManagerTest, AReceiptThatCannotBeMadeDurableKeepsItsRecordingsAudio) {
    const auto failing = confirmed("0190a1b2-0000-7000-8000-00000000000b");
    const auto fine = confirmed("0190a1b2-0000-7000-8000-00000000000c");
    LocalRetentionManager::Config config;
    // Fails only for the recording whose folder name is the failing id; every other recording goes
    // through the real flush.
    config.makeReceiptDurable = [&](const std::filesystem::path& recording) {
        if (recording.filename() == failing.id) {
            return std::optional<std::string>("fsync failed: Input/output error");
        }
        return UploadStore::makeDurable(recording);
    };
    const auto report = LocalRetentionManager(config).pruneUploadedAudio(
        root, kServer, RetentionPolicy::days30, kNow, std::nullopt, false);
    EXPECT_EQ(report.recordingsPruned, 1);
    EXPECT_EQ(report.filesDeleted, 4);
    EXPECT_EQ(report.failures,
              std::vector<std::string>{"Not removing the audio of " + failing.id +
                                       ": its upload receipt could not be made durable (fsync "
                                       "failed: Input/output error)."});
    // When the flush fails, no file of that recording is removed, while the other recording is
    // pruned in the same pass.
    EXPECT_EQ(segmentsPresent(failing, root / failing.id), std::vector<bool>(4, true));
    EXPECT_EQ(segmentsPresent(fine, root / fine.id), std::vector<bool>(4, false));

    // Once the flush works, the next pass removes the audio.
    const auto next = LocalRetentionManager().pruneUploadedAudio(
        root, kServer, RetentionPolicy::days30, kNow, std::nullopt, false);
    EXPECT_EQ(next, (LocalPruneReport{1, 4, segmentBytes(failing), {}}));
}

TEST_F(LocalRetentionManagerTest, AReceiptReplacedWhileItIsMadeDurableIsReadAgain) {
    // The upload worker saving the receipt again (a new file renamed over the old one) between
    // retention's read and its flush, once or on every attempt.
    for (const int replacements : {1, LocalRetentionManager::kReceiptAttempts}) {
        SCOPED_TRACE(replacements);
        TestFolder caseFolder;
        const auto caseRoot = caseFolder / "recordings";
        const std::string id = "0190a1b2-0000-7000-8000-00000000000d";
        const auto manifest = writeRecording(caseRoot, id);
        const auto recording = caseRoot / id;
        const UploadState state = confirmedState(manifest, recording, kNow - days(400));
        saveState(state, recording);

        int flushes = 0;
        LocalRetentionManager::Config config;
        // For the first `replacements` flushes, the same state is saved again with deferred
        // durability just before the real flush, replacing the file retention had read.
        config.makeReceiptDurable = [&](const std::filesystem::path& path) {
            if (++flushes <= replacements) {
                EXPECT_EQ(UploadStore::save(state, path, AtomicFile::Durability::deferred),
                          std::nullopt);
            }
            return UploadStore::makeDurable(path);
        };
        const auto report = LocalRetentionManager(config).pruneUploadedAudio(
            caseRoot, kServer, RetentionPolicy::days30, kNow, std::nullopt, false);

        const bool pruned = replacements < LocalRetentionManager::kReceiptAttempts;
        // With one replacement there are 2 flushes: the replaced one and a clean one, after which
        // the audio goes. With kReceiptAttempts replacements there are exactly that many flushes
        // and no further try.
        EXPECT_EQ(flushes, pruned ? replacements + 1 : replacements);
        EXPECT_EQ(segmentsPresent(manifest, recording), std::vector<bool>(4, !pruned));
        if (pruned) {
            EXPECT_EQ(report, (LocalPruneReport{1, 4, segmentBytes(manifest), {}}));
        } else {
            EXPECT_EQ(report.failures,
                      std::vector<std::string>{"Not removing the audio of " + id +
                                               ": its upload receipt kept changing while it was "
                                               "made durable."});
            EXPECT_EQ(report.filesDeleted, 0);
        }
    }
}

TEST_F(LocalRetentionManagerTest, AFileThatCannotBeRemovedIsReportedAndRemovedByALaterPass) {
    const auto manifest = confirmed("0190a1b2-0000-7000-8000-00000000000e");
    const auto recording = root / manifest.id;
    const Record before = Record::of(recording);
    LocalRetentionManager::Config config;
    // Fails for system/000000.m4a alone and removes every other file through the real removeFile.
    config.removeFile = [](const std::filesystem::path& file) -> std::optional<std::string> {
        if (file.filename() == "000000.m4a" && file.parent_path().filename() == "system") {
            return "unlink failed: Read-only file system";
        }
        return LocalRetentionManager::removeFile(file);
    };
    const auto report = LocalRetentionManager(config).pruneUploadedAudio(
        root, kServer, RetentionPolicy::days30, kNow, std::nullopt, false);

    // Track 1 is the system track, and its segment 0 is the file that cannot be removed.
    const std::int64_t stuckBytes = manifest.tracks[1].segments[0].byteSize;
    EXPECT_EQ(report.recordingsPruned, 1);
    // A partly failed recording still counts as pruned, and the three other files are deleted and
    // counted.
    EXPECT_EQ(report.filesDeleted, 3);
    EXPECT_EQ(report.bytesFreed, segmentBytes(manifest) - stuckBytes);
    EXPECT_EQ(report.failures, std::vector<std::string>{
                                   "Failed removing " + manifest.id +
                                   "/system/000000.m4a: unlink failed: Read-only file system."});
    // segmentsPresent lists microphone 0 and 1, then system 0 and 1, so the third entry is the
    // stuck file.
    EXPECT_EQ(segmentsPresent(manifest, recording), (std::vector<bool>{false, false, true, false}));
    // The record is as it was: still confirmed, so the rest is still prunable.
    EXPECT_EQ(Record::of(recording), before);
    EXPECT_TRUE(LocalRetentionManager::isFullyUploadedOnDisk(recording, manifest, kServer));
    const LocalRetentionManager retention;
    // prunableBytes counts only segment files still present, here the single stuck file.
    EXPECT_EQ(retention.measureStorage(root, kServer, std::nullopt).prunableBytes, stuckBytes);

    const auto next = retention.pruneUploadedAudio(root, kServer, RetentionPolicy::days30, kNow,
                                                   std::nullopt, false);
    // The second pass finds only the remaining file and removes it without any failure.
    EXPECT_EQ(next, (LocalPruneReport{1, 1, stuckBytes, {}}));
    EXPECT_EQ(segmentsPresent(manifest, recording), std::vector<bool>(4, false));
}

TEST(LocalRetention, MayDeleteOnlyWhatTheGivenStateShowsSent) {
    // Segment index 3. Its receipt key is built from the track kind and this index, giving
    // "system/3".
    const Segment segment{3, "system/000003.m4a", 0, 1, 0, 1, 1, ""};
    UploadState state(kServer);
    EXPECT_FALSE(LocalRetention::mayDelete(Track::Kind::system, segment, std::nullopt));
    // A receipt with no entry for the segment does not allow deletion, just as having no receipt
    // at all does not.
    EXPECT_FALSE(LocalRetention::mayDelete(Track::Kind::system, segment, state));
    for (auto status : {UploadState::Status::failed, UploadState::Status::conflict,
                        UploadState::Status::corrupt}) {
        state.segments["system/3"].status = status;
        EXPECT_FALSE(LocalRetention::mayDelete(Track::Kind::system, segment, state));
    }
    state.segments["system/3"].status = UploadState::Status::sent;
    EXPECT_TRUE(LocalRetention::mayDelete(Track::Kind::system, segment, state));
    // With the microphone kind the key becomes "microphone/3", which has no entry, so the sent
    // status under "system/3" does not apply.
    EXPECT_FALSE(LocalRetention::mayDelete(Track::Kind::microphone, segment, state));
}

}  // namespace
}  // namespace quorel
