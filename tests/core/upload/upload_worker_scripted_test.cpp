// The upload worker driven by a scripted archive instead of a server, on the test's own clock: the
// order of the requests and what they carry, the wait after a transient failure, a refusal that
// stays stuck until retried, stop() cancelling the request in flight, and when the receipts are
// flushed to the disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/log/app_logger.h"
#include "core/upload/archive_payload.h"
#include "core/upload/scripted_archive.h"
#include "core/upload/upload_state_codec.h"
#include "core/upload/upload_store.h"
#include "core/upload/upload_worker.h"
#include "core/upload/upload_worker_support.h"
#include "support/file_size_limit.h"
#include "support/process_run.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::makeRecording;
using testing::readFile;
using testing::Reports;
using testing::ScriptedArchive;
using testing::TestFolder;
using Request = ScriptedArchive::Request;

// The worker logs through the process-wide logger: from before the first test on, it writes into
// a folder of this test program's own.
class SharedLogHome : public ::testing::Environment {
  public:
    void SetUp() override { AppLogger::setSharedDataHome(folder()); }
    void TearDown() override {
        AppLogger::shared().flush();
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }

  private:
    static std::filesystem::path folder() {
        return std::filesystem::path(::testing::TempDir()) /
               ("quorel-upload-log-" + std::to_string(getpid()));
    }
};
[[maybe_unused]] ::testing::Environment* const kSharedLogHome =
    ::testing::AddGlobalTestEnvironment(new SharedLogHome);

std::string sharedLog() {
    AppLogger::shared().flush();
    const auto path = AppLogger::shared().logPath();
    return path ? readFile(*path) : std::string();
}

// A clock that moves only when the test says so. It starts on a whole second: receipts keep whole
// milliseconds.
class ManualClock {
  public:
    Timestamp now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

  private:
    mutable std::mutex mutex_;
    Timestamp now_ = std::chrono::floor<std::chrono::seconds>(nowTimestamp());
};

class UploadWorkerScriptedTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path root = folder / "recordings";
    ManualClock clock;
    ScriptedArchive archive;
    Reports reports;
    // Every flush of a receipt the worker asked for: the folder, and the receipt as it was then.
    struct Flush {
        std::filesystem::path folder;
        std::string receipt;
    };
    std::mutex flushMutex;
    std::vector<Flush> flushes;
    std::optional<std::string> flushFailure;  // answered instead of flushing while set
    std::unique_ptr<UploadWorker> worker;     // last: gone before everything it uses

    void SetUp() override { std::filesystem::create_directories(root); }

    void start() {
        UploadWorker::Config config;
        config.root = root;
        config.key = [] { return std::optional<std::string>("key-1"); };
        config.now = [this] { return clock.now(); };
        config.makeReceiptDurable = [this](const std::filesystem::path& folder) {
            std::lock_guard lock(flushMutex);
            flushes.push_back({folder, readFile(folder / UploadState::fileName)});
            return flushFailure ? flushFailure : UploadStore::makeDurable(folder);
        };
        worker = std::make_unique<UploadWorker>(std::move(config), archive.transport(),
                                                reports.callbacks());
        worker->start();
    }
    UploadState receipt(const std::string& id) const {
        return UploadStore::load(root / id, ScriptedArchive::kServer);
    }
    std::vector<Flush> flushesSoFar() {
        std::lock_guard lock(flushMutex);
        return flushes;
    }
    void failFlushes(std::optional<std::string> failure) {
        std::lock_guard lock(flushMutex);
        flushFailure = std::move(failure);
    }
    // Answers the metadata and the first segment, then holds every request until stop().
    void answerTwoThenHold() {
        archive.setScript([this](const Request& request) {
            if (request.unit == "microphone/0") archive.holdRequests();
            return ArchiveAnswer::ok();
        });
    }
    // Gives the worker time to send what it should not.
    static void settle() { std::this_thread::sleep_for(300ms); }
};

TEST_F(UploadWorkerScriptedTest, OldestRecordingFirstMetadataFirstThenSegmentsBySequence) {
    const std::string older = makeRecording(root, "0190a1b2-0000-7000-8000-00000000000a");
    const std::string newer = makeRecording(root, "0190a1b2-0000-7000-8000-00000000000b", 1);
    start();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 10s));

    const auto requests = archive.requests();
    std::vector<std::pair<std::string, std::string>> sent;
    for (const Request& request : requests) {
        sent.emplace_back(request.id, request.unit);
        EXPECT_EQ(request.key, "key-1");
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {older, "metadata"},     {older, "microphone/0"}, {older, "system/0"},
        {older, "microphone/1"}, {older, "system/1"},     {newer, "metadata"},
        {newer, "microphone/0"}, {newer, "system/0"}};
    ASSERT_EQ(sent, expected);

    // The metadata request carries the recording's document, a segment request the file's bytes.
    const auto manifest = ManifestStore::read(root / older);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(requests[0].body, ArchivePayload::metadata(manifest.value(), root / older).value());
    EXPECT_EQ(requests[3].body, readFile(root / older / "microphone/000001.m4a"));
    EXPECT_EQ(receipt(older).completedAt, clock.now());
    reports.locked([&] { EXPECT_EQ(reports.completed, (std::vector<std::string>{older, newer})); });
}

struct TransientCase {
    const char* name;
    ArchiveAnswer answer;
    std::chrono::seconds wait;  // until the unit is due again
    const char* logged;         // what the log says after "Sending metadata of <id> again"
};

class UploadWorkerTransient : public UploadWorkerScriptedTest,
                              public ::testing::WithParamInterface<TransientCase> {};

TEST_P(UploadWorkerTransient, WaitsUntilTheUnitIsDueAndThenSendsItAgain) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-00000000000c");
    const Timestamp failedAt = clock.now();
    const TransientCase scripted = GetParam();
    archive.setScript([this, failedAt, scripted](const Request&) {
        return clock.now() < failedAt + scripted.wait ? scripted.answer : ArchiveAnswer::ok();
    });
    start();
    ASSERT_TRUE(eventually([&] { return receipt(id).metadataFailure.has_value(); }, 10s));
    const UploadState::Item failure = *receipt(id).metadataFailure;
    EXPECT_EQ(failure.status, UploadState::Status::failed);
    EXPECT_EQ(failure.attempts, 1);
    EXPECT_EQ(failure.lastError, scripted.answer.message);
    EXPECT_EQ(failure.nextAttemptAt, failedAt + scripted.wait);
    EXPECT_NE(sharedLog().find("[upload] Sending metadata of " + id + " again" + scripted.logged),
              std::string::npos)
        << sharedLog();

    // Nothing goes before the unit is due: no segment before the metadata, no early retry.
    clock.advance(scripted.wait - 1s);
    worker->kick();
    settle();
    EXPECT_EQ(archive.units(), std::vector<std::string>{"metadata"});
    EXPECT_FALSE(worker->idle());

    clock.advance(1s);
    worker->kick();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 10s));
    EXPECT_EQ(archive.count("metadata"), 2);
    EXPECT_EQ(archive.requests().size(), 6u);
    const UploadState done = receipt(id);
    EXPECT_FALSE(done.metadataFailure.has_value());
    EXPECT_TRUE(done.metadataSentHash.has_value());
    EXPECT_TRUE(done.completedAt.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadWorkerTransient,
    ::testing::Values(TransientCase{"Backoff", ArchiveAnswer::transient("Server answered 503"), 5s,
                                    " in 5 s: Server answered 503 (backoff after attempt 1)"},
                      TransientCase{
                          "RetryAfterLongerThanTheBackoff",
                          ArchiveAnswer::transient("Rate limited by server; retrying", 60.0), 60s,
                          " in 60 s: Rate limited by server; retrying (the server asked "
                          "for 60 s in Retry-After)"}),
    [](const ::testing::TestParamInfo<TransientCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(UploadWorkerScriptedTest, ARefusalIsStuckAndAlertedOnceUntilRetried) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-00000000000d");
    const std::string refusal = "The server holds different content for this segment";
    archive.setScript([refusal](const Request& request) {
        return request.unit == "microphone/1" ? ArchiveAnswer::conflict(refusal)
                                              : ArchiveAnswer::ok();
    });
    start();
    ASSERT_TRUE(eventually(
        [&] {
            return reports.locked([&] {
                const auto it = reports.summaries.find(id);
                return it != reports.summaries.end() && it->second.sent == 3 &&
                       it->second.stuck == 1;
            });
        },
        10s));
    worker->kick();
    settle();
    EXPECT_EQ(archive.count("microphone/1"), 1) << "a refused unit is not sent again by itself";
    EXPECT_FALSE(worker->idle()) << "a stuck unit keeps the recording unarchived";
    EXPECT_EQ(receipt(id).segments.at("microphone/1").status, UploadState::Status::conflict);
    reports.locked([&] {
        EXPECT_EQ(reports.alerts,
                  std::vector<UploadAlert>{UploadAlert::conflict(id, "Test " + id, refusal)});
        EXPECT_TRUE(reports.completed.empty());
    });

    archive.setScript([](const Request&) { return ArchiveAnswer::ok(); });
    worker->retryAll();
    ASSERT_TRUE(eventually([&] { return worker->idle(); }, 10s));
    EXPECT_EQ(archive.count("microphone/1"), 2);
    EXPECT_EQ(archive.count("system/1"), 1);
    reports.locked([&] { EXPECT_EQ(reports.completed, std::vector<std::string>{id}); });
}

TEST_F(UploadWorkerScriptedTest, StopCancelsTheRequestInFlightAndDropsItsAnswer) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-00000000000e");
    archive.holdRequests();
    start();
    ASSERT_TRUE(eventually([&] { return archive.requests().size() == 1; }, 10s));
    const auto stopping = std::chrono::steady_clock::now();
    worker->stop();
    worker.reset();  // joins the loop
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
    EXPECT_TRUE(archive.cancelled());
    EXPECT_EQ(archive.requests().size(), 1u);
    const UploadState state = receipt(id);
    EXPECT_FALSE(state.metadataFailure.has_value()) << "the cancelled request's answer was kept";
    EXPECT_FALSE(state.metadataSentHash.has_value());
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

ino_t inodeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST_F(UploadWorkerScriptedTest, ReceiptsAreFlushedOnceEachWhenTheWorkerRunsOutOfWork) {
    const std::string older = makeRecording(root, "0190a1b2-0000-7000-8000-00000000000f");
    const std::string newer = makeRecording(root, "0190a1b2-0000-7000-8000-000000000010", 1);
    start();
    ASSERT_TRUE(eventually([&] { return flushesSoFar().size() >= 2; }, 10s));
    EXPECT_TRUE(worker->idle());
    EXPECT_EQ(archive.requests().size(), 8u);

    // Eight answers were saved, but each receipt was flushed once, after its last save.
    std::map<std::filesystem::path, int> flushed;
    for (const Flush& flush : flushesSoFar()) {
        flushed[flush.folder] += 1;
        EXPECT_EQ(flush.receipt, readFile(flush.folder / UploadState::fileName)) << flush.folder;
    }
    EXPECT_EQ(flushed,
              (std::map<std::filesystem::path, int>{{root / older, 1}, {root / newer, 1}}));
    EXPECT_TRUE(receipt(newer).completedAt.has_value());

    // Receipts already flushed are not flushed again when the worker wakes and sleeps again.
    worker->kick();
    settle();
    EXPECT_EQ(flushesSoFar().size(), 2u);
}

// Answers that come in quick succession are written together: the first at once, the next ones
// once the write interval has passed, when the worker runs out of work or stops.
TEST_F(UploadWorkerScriptedTest, StopWritesAndFlushesTheReceiptOfEveryAnswerBeforeIt) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000011");
    answerTwoThenHold();
    start();
    ASSERT_TRUE(eventually([&] { return archive.requests().size() == 3; }, 10s));
    EXPECT_TRUE(flushesSoFar().empty()) << "a worker with work to do flushed a receipt";
    EXPECT_TRUE(receipt(id).metadataSentHash.has_value()) << "the first answer was not written";

    worker->stop();  // writes and flushes before it returns, while the third request is held
    EXPECT_EQ(receipt(id).segments.at("microphone/0").status, UploadState::Status::sent);
    const auto flushed = flushesSoFar();
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].folder, root / id);
    EXPECT_EQ(flushed[0].receipt, readFile(root / id / UploadState::fileName));
    worker.reset();
    EXPECT_EQ(flushesSoFar().size(), 1u);
}

// A flush that fails may have lost the data it was given, so the receipt is saved again with
// both flushes; while even that fails, the receipt counts as not durable and is tried again.
TEST_F(UploadWorkerScriptedTest, AFailedFlushIsAnsweredWithASaveThatFlushes) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000012");
    const std::filesystem::path file = root / id / UploadState::fileName;
    answerTwoThenHold();
    start();
    ASSERT_TRUE(eventually([&] { return archive.requests().size() == 3; }, 10s));
    const std::string saved = readFile(file);
    const ino_t savedInode = inodeOf(file);
    failFlushes("fsync failed: Input/output error");

    {
        // A file-size limit makes the new save fail (root ignores permission bits).
        bool durable = true;
        {
            testing::FileSizeLimit limit(16);
            durable = worker->makeReceiptsDurable();
        }
        EXPECT_FALSE(durable);
        EXPECT_EQ(inodeOf(file), savedInode);
        EXPECT_EQ(readFile(file), saved);
    }

    EXPECT_TRUE(worker->makeReceiptsDurable());
    EXPECT_EQ(flushesSoFar().size(), 2u) << "the receipt was not tried again";
    EXPECT_NE(inodeOf(file), savedInode) << "the receipt was not saved again";
    // Saved again with what the earlier file held and the answer written after it.
    const UploadState before = UploadStateCodec::decode(saved).value().at(ScriptedArchive::kServer);
    const UploadState after = receipt(id);
    EXPECT_EQ(after.metadataSentHash, before.metadataSentHash);
    for (const auto& [unit, item] : before.segments) EXPECT_EQ(after.segments.at(unit), item);
    EXPECT_EQ(after.segments.at("microphone/0").status, UploadState::Status::sent);

    EXPECT_TRUE(worker->makeReceiptsDurable());
    EXPECT_EQ(flushesSoFar().size(), 2u) << "a receipt saved with its flushes was flushed again";
}

}  // namespace
}  // namespace quorel
