// Retention and the recent-recordings list on real recordings: made by the synthetic recorder,
// uploaded by the upload worker to a reference archive server process on loopback, then pruned.
// Confirmed old audio goes while the record stays; what the server does not hold as it is now,
// the recording being captured and the forever policy keep their audio; so does a recording whose
// receipt cannot be made durable.

#include <gtest/gtest.h>

#include <atomic>

#include "app/archive_synth.h"
#include "archive_http/archive_client.h"
#include "core/local_storage/local_retention_manager.h"
#include "core/local_storage/recent_recordings_store.h"
#include "core/storage/manifest_store.h"
#include "core/upload/upload_store.h"
#include "core/upload/upload_worker.h"
#include "core/util/sha256.h"
#include "support/archive_server_process.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using testing::ArchiveServerProcess;
using testing::eventually;
using testing::readFile;
using testing::TestFolder;

struct Recorded {
    std::filesystem::path folder;
    RecordingManifest manifest;

    std::vector<std::filesystem::path> segmentPaths() const {
        std::vector<std::filesystem::path> paths;
        for (const Track& track : manifest.tracks) {
            for (const Segment& segment : track.segments) paths.push_back(folder / segment.file);
        }
        return paths;
    }
    std::int64_t segmentBytes() const {
        std::int64_t total = 0;
        for (const Track& track : manifest.tracks) {
            for (const Segment& segment : track.segments) total += segment.byteSize;
        }
        return total;
    }
    // How many of its segment files are still on disk.
    int segmentsOnDisk() const {
        int count = 0;
        for (const auto& path : segmentPaths()) count += std::filesystem::exists(path) ? 1 : 0;
        return count;
    }
    // The manifest and the receipt, which retention never changes.
    std::string record() const {
        return readFile(folder / ManifestStore::fileName) +
               readFile(folder / UploadState::fileName);
    }
};

class LocalRetentionArchiveTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path root = folder / "recordings";
    ArchiveServerProcess server{folder, {}};
    std::unique_ptr<UploadWorker> worker;

    void SetUp() override { std::filesystem::create_directories(root); }

    Recorded record(double seconds) {
        ArchiveSynthArguments args;
        args.root = root;
        args.seconds = seconds;
        const auto made = ArchiveSynth::record(args, [] {});
        EXPECT_TRUE(made.ok()) << made.error();
        if (!made.ok()) return {};
        const auto manifest = ManifestStore::read(*made);
        EXPECT_TRUE(manifest.ok());
        return {*made, manifest.ok() ? *manifest : RecordingManifest()};
    }

    // Starts the worker and waits until every unit of every recording under the root has its
    // final answer: sent, or corrupt for a segment that changed on disk.
    void uploadAll() {
        UploadWorker::Config config;
        config.root = root;
        config.key = [key = server.key()] { return std::optional<std::string>(key); };
        ArchiveClientSettings settings;
        settings.timeout = 10s;
        worker = std::make_unique<UploadWorker>(
            std::move(config), std::make_unique<ArchiveClient>(server.url(), settings),
            UploadWorker::Callbacks{});
        worker->start();
        ASSERT_TRUE(eventually([&] { return allAnswered(); }, 60s));
    }

    bool allAnswered() const {
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            const auto manifest = ManifestStore::read(entry.path());
            if (!manifest.ok()) return false;
            const UploadState state = UploadStore::load(entry.path(), server.url());
            if (!state.metadataSentHash) return false;
            for (const Track& track : manifest->tracks) {
                for (const Segment& segment : track.segments) {
                    const auto item =
                        state.segments.find(UploadState::key(track.kind, segment.sequence));
                    if (item == state.segments.end() ||
                        (item->second.status != UploadState::Status::sent &&
                         item->second.status != UploadState::Status::corrupt)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // Retention wired as the application wires it while the worker runs: the worker's pending
    // receipts are made durable first, then the recording's own.
    LocalRetentionManager::Config withWorker() {
        LocalRetentionManager::Config config;
        config.makeReceiptDurable =
            [this](const std::filesystem::path& recording) -> std::optional<std::string> {
            if (!worker->makeReceiptsDurable())
                return "the upload worker's receipts are not on disk";
            return UploadStore::makeDurable(recording);
        };
        return config;
    }

    // The server holds every segment of the recording byte for byte.
    void expectArchived(const Recorded& recording) const {
        for (const Track& track : recording.manifest.tracks) {
            for (const Segment& segment : track.segments) {
                const auto stored = server.storage() / recording.manifest.id / segment.file;
                EXPECT_EQ(Sha256::hex(readFile(stored)), segment.sha256) << stored;
            }
        }
    }
};

TEST_F(LocalRetentionArchiveTest, ConfirmedAudioOlderThanThePolicyGoesAndTheRecordStays) {
    const Recorded longer = record(35);  // two segments per track
    const Recorded shorter = record(5);  // one segment per track
    uploadAll();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 20s));
    const std::string longerRecord = longer.record();
    const std::string shorterRecord = shorter.record();
    const LocalRetentionManager retention(withWorker());

    const auto before = retention.measureStorage(root, server.url(), std::nullopt);
    EXPECT_EQ(before.recordingCount, 2);
    EXPECT_EQ(before.prunableCount, 2);
    EXPECT_EQ(before.prunableBytes, longer.segmentBytes() + shorter.segmentBytes());

    const Timestamp now = nowTimestamp();
    struct Pass {
        RetentionPolicy policy;
        std::chrono::seconds later;
    };
    for (const Pass pass :
         {Pass{RetentionPolicy::days30, days(29)}, Pass{RetentionPolicy::days90, days(31)},
          Pass{RetentionPolicy::forever, days(3650)}}) {
        const auto report = retention.pruneUploadedAudio(root, server.url(), pass.policy,
                                                         now + pass.later, std::nullopt, false);
        EXPECT_EQ(report, LocalPruneReport{}) << toString(pass.policy);
    }
    EXPECT_EQ(longer.segmentsOnDisk(), 4);
    EXPECT_EQ(shorter.segmentsOnDisk(), 2);

    const auto report = retention.pruneUploadedAudio(root, server.url(), RetentionPolicy::days30,
                                                     now + days(31), std::nullopt, false);
    EXPECT_EQ(report, (LocalPruneReport{2, 6, before.prunableBytes, {}}));
    EXPECT_EQ(longer.segmentsOnDisk(), 0);
    EXPECT_EQ(shorter.segmentsOnDisk(), 0);
    EXPECT_EQ(longer.record(), longerRecord);
    EXPECT_EQ(shorter.record(), shorterRecord);
    expectArchived(longer);
    expectArchived(shorter);

    const auto after = retention.measureStorage(root, server.url(), std::nullopt);
    EXPECT_EQ(after.recordingCount, 2);
    EXPECT_EQ(after.prunableCount, 0);
    EXPECT_EQ(after.totalBytes,
              static_cast<std::int64_t>(longerRecord.size() + shorterRecord.size()));

    // The list still shows both, uploaded, without local audio.
    const auto recent = RecentRecordingsStore::load(root, server.url(), 6, {});
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].id, shorter.manifest.id);
    EXPECT_EQ(recent[1].id, longer.manifest.id);
    EXPECT_EQ(recent[1].segmentCount, 4);
    for (const auto& entry : recent) {
        EXPECT_FALSE(entry.localAudioPresent) << entry.id;
        EXPECT_TRUE(entry.isUploaded()) << entry.id;
    }

    // The worker has nothing to send again and does not miss the files.
    worker->kick();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 20s));
    EXPECT_EQ(longer.record(), longerRecord);
    EXPECT_EQ(shorter.record(), shorterRecord);
}

TEST_F(LocalRetentionArchiveTest, WhatTheServerDoesNotHoldOrIsBeingRecordedKeepsItsAudio) {
    const Recorded confirmed = record(5);
    const Recorded damaged = record(35);
    const Recorded active = record(5);
    const Recorded changed = record(5);
    // One segment changes on disk before it is sent: the worker marks it corrupt, never sent.
    const auto damagedFile = damaged.folder / damaged.manifest.tracks[1].segments[1].file;
    std::string bytes = readFile(damagedFile);
    bytes[bytes.size() / 2] ^= 0x55;
    testing::writeFile(damagedFile, bytes);
    uploadAll();
    worker.reset();  // stops; every receipt is made durable
    // A project is assigned after the upload; the new metadata is not on the server yet.
    auto reassigned = changed.manifest;
    reassigned.projectId = "project-7";
    reassigned.projectName = "Budget";
    ASSERT_EQ(ManifestStore::write(reassigned, changed.folder), std::nullopt);

    const UploadState damagedState = UploadStore::load(damaged.folder, server.url());
    EXPECT_EQ(damagedState.segments.at("system/1").status, UploadState::Status::corrupt);
    const LocalRetentionManager retention;
    const Timestamp later = nowTimestamp() + days(31);
    EXPECT_EQ(retention.pruneUploadedAudio(root, server.url(), RetentionPolicy::forever, later,
                                           active.manifest.id, false),
              LocalPruneReport{});

    const auto report = retention.pruneUploadedAudio(root, server.url(), RetentionPolicy::days30,
                                                     later, active.manifest.id, false);
    EXPECT_EQ(report, (LocalPruneReport{1, 2, confirmed.segmentBytes(), {}}));
    const std::vector<std::pair<const Recorded*, int>> expectedOnDisk = {
        {&confirmed, 0}, {&damaged, 4}, {&active, 2}, {&changed, 2}};
    for (const auto& [recording, onDisk] : expectedOnDisk) {
        EXPECT_EQ(recording->segmentsOnDisk(), onDisk) << recording->manifest.id;
    }

    // Once the recording is no longer being captured, it goes like any other.
    const auto next = retention.pruneUploadedAudio(root, server.url(), RetentionPolicy::days30,
                                                   later, std::nullopt, false);
    EXPECT_EQ(next, (LocalPruneReport{1, 2, active.segmentBytes(), {}}));

    const auto recent = RecentRecordingsStore::load(root, server.url(), 6, {});
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(recent[0].id, changed.manifest.id);
    EXPECT_EQ(recent[0].projectName, "Budget");
    EXPECT_FALSE(recent[0].isUploaded()) << "its new metadata is not confirmed";
    EXPECT_EQ(recent[2].id, damaged.manifest.id);
    ASSERT_TRUE(recent[2].uploadSummary.has_value());
    EXPECT_EQ(recent[2].uploadSummary->stuck, 1);
    EXPECT_TRUE(recent[2].localAudioPresent);
}

TEST_F(LocalRetentionArchiveTest, AReceiptThatCannotBeMadeDurableKeepsTheAudio) {
    const Recorded recording = record(5);
    uploadAll();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 20s));
    const std::string before = recording.record();

    std::atomic<bool> diskFails = true;
    auto config = withWorker();
    config.makeReceiptDurable =
        [&, flush = config.makeReceiptDurable](
            const std::filesystem::path& path) -> std::optional<std::string> {
        if (diskFails) return "fsync failed: Input/output error";
        return flush(path);
    };
    const LocalRetentionManager retention(config);
    const Timestamp later = nowTimestamp() + days(31);
    const auto report = retention.pruneUploadedAudio(root, server.url(), RetentionPolicy::days30,
                                                     later, std::nullopt, false);
    EXPECT_EQ(report.filesDeleted, 0);
    EXPECT_EQ(report.failures,
              std::vector<std::string>{"Not removing the audio of " + recording.manifest.id +
                                       ": its upload receipt could not be made durable (fsync "
                                       "failed: Input/output error)."});
    EXPECT_EQ(recording.segmentsOnDisk(), 2);
    EXPECT_EQ(recording.record(), before);

    diskFails = false;
    const auto next = retention.pruneUploadedAudio(root, server.url(), RetentionPolicy::days30,
                                                   later, std::nullopt, false);
    EXPECT_EQ(next, (LocalPruneReport{1, 2, recording.segmentBytes(), {}}));
    EXPECT_EQ(recording.segmentsOnDisk(), 0);
}

}  // namespace
}  // namespace quorel
