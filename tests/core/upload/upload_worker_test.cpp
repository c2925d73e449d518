// The upload worker against a real archive server process on loopback: pausing without a key or
// with a refused one, the network going away and coming back, stopping mid-request, receipts that
// cannot be saved, and the alerts and reports that go with them.

#include "core/upload/upload_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "archive_http/archive_client.h"
#include "core/upload/upload_store.h"
#include "core/upload/upload_worker_support.h"
#include "support/archive_server_process.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ArchiveServerProcess;
using testing::eventually;
using testing::makeRecording;
using testing::Reports;
using testing::TestFolder;

// Each test gets a fresh folder with an empty recordings root. The key is handed to the worker as
// a function that reads a guarded member, so setKey can change it while the worker runs.
class UploadWorkerTest : public ::testing::Test {
  protected:
    TestFolder folder;
    // Valid only because folder is declared above root and is therefore initialised first.
    std::filesystem::path root = folder / "recordings";
    Reports reports;
    std::mutex keyMutex;
    // Starts empty, so a worker started before setKey finds no key.
    std::optional<std::string> key;

    void SetUp() override { std::filesystem::create_directories(root); }

    std::unique_ptr<UploadWorker> makeWorker(const std::string& server, bool online = true) {
        UploadWorker::Config config;
        config.root = root;
        // The worker calls this whenever it reads the key; diagnostics().keyReadCount lets tests
        // count those reads.
        config.key = [this] {
            std::lock_guard lock(keyMutex);
            return key;
        };
        // With false the worker starts offline and sends nothing until setOnline(true).
        config.initialOnline = online;
        ArchiveClientSettings settings;
        // The stop test's server stalls for 5000 ms but the test demands an exit within 3 s, so
        // only cancellation, not this timeout, can end that request in time.
        settings.timeout = 10s;
        return std::make_unique<UploadWorker>(std::move(config),
                                              std::make_unique<ArchiveClient>(server, settings),
                                              reports.callbacks());
    }
    void setKey(std::optional<std::string> value) {
        std::lock_guard lock(keyMutex);
        key = std::move(value);
    }
    // Checks the server's storage layout: storage/id/file.
    bool stored(const ArchiveServerProcess& server, const std::string& id,
                const std::string& file) {
        return std::filesystem::exists(server.storage() / id / file);
    }
};

TEST_F(UploadWorkerTest, UploadsARecordingReadsTheKeyOnceAndBecomesIdle) {
    ArchiveServerProcess server(folder, {});
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000001");
    setKey(server.key());
    auto worker = makeWorker(server.url());
    worker->start();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 20s));
    for (const char* file : {"microphone/000000.m4a", "microphone/000001.m4a", "system/000000.m4a",
                             "system/000001.m4a"}) {
        EXPECT_TRUE(stored(server, id, file)) << file;
    }
    // Two kicks after the work is done must not make the worker read the key again; keyReadCount
    // stays at 1.
    worker->kick();
    worker->kick();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 10s));
    const auto d = worker->diagnostics();
    EXPECT_EQ(d.keyReadCount, 1);
    EXPECT_FALSE(d.pending);
    reports.locked([&] {
        EXPECT_EQ(reports.completed, std::vector<std::string>{id});
        EXPECT_TRUE(reports.summaries[id].done);
        EXPECT_EQ(reports.summaries[id].sent, 4);
        EXPECT_TRUE(reports.alerts.empty());
        // Every request is bracketed by the recording's id and an absent id.
        ASSERT_FALSE(reports.sending.empty());
        // Every request reports the id before it starts and an absent id after it ends, so the
        // list has an even length and ends with nullopt.
        EXPECT_EQ(reports.sending.size() % 2, 0u);
        EXPECT_EQ(reports.sending.back(), std::nullopt);
    });
    // The receipt is loaded for this server's URL, and completedAt shows the recording was marked
    // finished.
    EXPECT_TRUE(UploadStore::load(root / id, server.url()).completedAt.has_value());
}

TEST_F(UploadWorkerTest, WithoutAKeyItPausesUntilKicked) {
    ArchiveServerProcess server(folder, {});
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000002");
    auto worker = makeWorker(server.url());
    worker->start();
    ASSERT_TRUE(eventually([&] { return worker->diagnostics().paused; }, 10s));
    // Paused without a key is not idle, since the recording is still waiting to be sent.
    EXPECT_FALSE(worker->idle()) << "a worker without a key has not archived anything";
    reports.locked([&] {
        ASSERT_FALSE(reports.problems.empty());
        EXPECT_EQ(reports.problems.back(), UploadWorker::kNoKeyProblem);
    });
    EXPECT_FALSE(std::filesystem::exists(server.storage() / id));

    setKey(server.key());
    worker->kick();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 20s));
    // One read found no key and paused the worker; the kick caused the second read, which found
    // the key.
    EXPECT_EQ(worker->diagnostics().keyReadCount, 2);
    EXPECT_TRUE(stored(server, id, "system/000001.m4a"));
    reports.locked([&] {
        EXPECT_EQ(reports.problems.back(), std::nullopt) << "a success clears the problem";
    });
}

TEST_F(UploadWorkerTest, ARefusedKeyPausesWithOneAlertAndANewKeyResumes) {
    ArchiveServerProcess server(folder, {});
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000003");
    setKey("not-the-key");
    auto worker = makeWorker(server.url());
    worker->start();
    ASSERT_TRUE(eventually([&] { return worker->diagnostics().authPaused; }, 10s));
    // Only keyChanged resumes after a refusal; the 300 ms wait gives a kick enough time to act if
    // it would.
    worker->kick();  // a kick does not resume a refused key
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(worker->diagnostics().authPaused);
    EXPECT_FALSE(worker->idle());
    reports.locked([&] {
        EXPECT_EQ(reports.problems.back(), UploadWorker::kKeyRefusedProblem);
        // The key was refused, yet there is only one alert: repeated refusals do not add more.
        ASSERT_EQ(reports.alerts.size(), 1u);
        EXPECT_EQ(reports.alerts[0], UploadAlert::unauthorized());
    });

    setKey(server.key());
    worker->keyChanged();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 20s));
    EXPECT_TRUE(stored(server, id, "microphone/000001.m4a"));
    // Two tracks with two segments each give four receipt entries.
    EXPECT_EQ(UploadStore::load(root / id, server.url()).segments.size(), 4u);
}

TEST_F(UploadWorkerTest, OfflineSendsNothingAndOnlineSendsEverything) {
    ArchiveServerProcess server(folder, {});
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000004");
    setKey(server.key());
    auto worker = makeWorker(server.url(), /*online=*/false);
    worker->start();
    // A summary for the recording shows the worker has scanned it, so anything it was going to
    // send would have been sent within the 500 ms that follows.
    ASSERT_TRUE(eventually(
        [&] { return reports.locked([&] { return reports.summaries.count(id) > 0; }); }, 10s));
    std::this_thread::sleep_for(500ms);
    // The server log must show no archive request at all while offline.
    EXPECT_EQ(server.log().find("/v1/archive"), std::string::npos) << server.log();
    EXPECT_FALSE(worker->idle());
    reports.locked([&] { EXPECT_EQ(reports.summaries[id].sent, 0); });

    worker->setOnline(true);
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 20s));
    EXPECT_TRUE(stored(server, id, "system/000001.m4a"));
}

TEST_F(UploadWorkerTest, StopDuringARequestDropsTheAnswer) {
    // A fault rate of 1 with the slow fault makes every request take 5000 ms, so stop() is certain
    // to land mid-request.
    ArchiveServerProcess server(
        folder, {.extraArguments = {"--fault-rate", "1", "--faults", "slow", "--slow-ms", "5000"}});
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000005");
    setKey(server.key());
    auto worker = makeWorker(server.url());
    worker->start();
    ASSERT_TRUE(
        eventually([&] { return reports.locked([&] { return !reports.sending.empty(); }); }, 10s));
    const auto started = std::chrono::steady_clock::now();
    worker->stop();
    // Destroying the worker joins its loop, so the elapsed time includes waiting for the cancelled
    // request to end.
    worker.reset();  // joins the loop
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s)
        << "the request in flight was not cancelled";
    reports.locked([&] { EXPECT_EQ(reports.sending.back(), std::nullopt); });
    const UploadState state = UploadStore::load(root / id, server.url());
    // The interrupted answer is recorded neither as a failure nor as a sent metadata hash, so a
    // later run starts that request afresh.
    EXPECT_FALSE(state.metadataFailure.has_value());
    EXPECT_FALSE(state.metadataSentHash.has_value());
}

TEST_F(UploadWorkerTest, DamagedSegmentsAlertOncePerRecordingUntilRetried) {
    ArchiveServerProcess server(folder, {});
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000007");
    // Overwriting the file makes its size and checksum differ from the manifest; removing the next
    // file makes it missing. Only the two untouched segments can be sent.
    testing::writeFile(root / id / "microphone/000001.m4a", "changed after recording");
    std::filesystem::remove(root / id / "system/000000.m4a");
    setKey(server.key());
    auto worker = makeWorker(server.url());
    worker->start();
    ASSERT_TRUE(eventually(
        [&] {
            return reports.locked([&] {
                return reports.summaries[id].stuck == 2 && reports.summaries[id].sent == 2;
            });
        },
        20s));
    // Damaged segments stay unsent, so the worker never reports idle.
    EXPECT_FALSE(worker->idle()) << "stuck units keep the worker busy";
    reports.locked([&] {
        // Two damaged segments in one recording raise a single alert that carries the recording
        // id.
        ASSERT_EQ(reports.alerts.size(), 1u);
        EXPECT_EQ(reports.alerts[0].recordingId, id);
        EXPECT_EQ(reports.summaries[id].sent, 2);
    });
    const UploadState state = UploadStore::load(root / id, server.url());
    // Receipt segment keys take the form track/index, so microphone/1 is file
    // microphone/000001.m4a.
    EXPECT_EQ(state.segments.at("microphone/1").lastError, UploadWorker::kSegmentChanged);
    EXPECT_EQ(state.segments.at("system/0").lastError, UploadWorker::kSegmentMissing);
    EXPECT_FALSE(stored(server, id, "microphone/000001.m4a"));

    // Retrying everything tries the damaged files again, and alerts again.
    worker->retryAll();
    ASSERT_TRUE(eventually(
        [&] { return reports.locked([&] { return reports.alerts.size() == 2; }); }, 20s));
    // retryAll counts as a second attempt at the changed segment, which fails again and raises a
    // second alert.
    EXPECT_EQ(UploadStore::load(root / id, server.url()).segments.at("microphone/1").attempts, 2);
}

TEST_F(UploadWorkerTest, AReceiptThatCannotBeSavedIsRetriedAfterFiveSeconds) {
    ArchiveServerProcess server(folder, {});
    // One segment per track, so a fully sent recording shows sent == 2.
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000006", 1);
    // A folder in the receipt's place makes every save fail until it is removed.
    std::filesystem::create_directories(root / id / "uploads.json");
    setKey(server.key());
    auto worker = makeWorker(server.url());
    worker->start();
    // Both segments reach the server, but saving the receipt fails, and the summary reports
    // kReceiptNotSaved.
    ASSERT_TRUE(eventually(
        [&] {
            return reports.locked([&] {
                auto it = reports.summaries.find(id);
                return it != reports.summaries.end() &&
                       it->second.lastError ==
                           std::optional<std::string>(UploadWorker::kReceiptNotSaved) &&
                       it->second.sent == 2;
            });
        },
        20s));
    EXPECT_FALSE(worker->idle());
    std::filesystem::remove_all(root / id / "uploads.json");
    // The worker resumes on its own once the folder is gone; the 15 s wait is well over the
    // five-second retry delay in the test name.
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 15s));
    EXPECT_TRUE(UploadStore::load(root / id, server.url()).completedAt.has_value());
    reports.locked([&] {
        EXPECT_TRUE(reports.summaries[id].done);
        // completed holds the id once, even though the receipt had failed to save before.
        EXPECT_EQ(reports.completed, std::vector<std::string>{id});
    });
}

}  // namespace
}  // namespace quorel
