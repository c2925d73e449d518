// The uploader with scripted archives: one worker per server, the copies of its reports and the
// attention flag, the notifications of its alerts, and reports that arrive too late.

#include "core/upload/archive_uploader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/upload/archive_uploader_support.h"
#include "core/upload/scripted_archive.h"
#include "core/upload/upload_store.h"
#include "core/upload/upload_worker_support.h"
#include "support/process_run.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::makeRecording;
using testing::RecordingNotifier;
using testing::ScriptedArchive;
using testing::TestFolder;
using testing::UploaderCalls;
using Post = RecordingNotifier::Post;

// Two server addresses; the fixture makes one scripted archive for each, so the requests each
// archive saw show which worker sent them.
constexpr const char* kServerA = "https://archive-a.example";
constexpr const char* kServerB = "https://archive-b.example";
constexpr const char* kRefusal = "The server refused the segment (422)";

// Passes work on to a pumped owner thread and counts what was posted.
class CountingOwnerThread final : public OwnerThread {
  public:
    explicit CountingOwnerThread(OwnerThread& target) : target_(target) {}
    // The work is queued on the target before it is counted, so once waitForPosts sees a count,
    // that many items are already waiting for a pump and none of them has run.
    void post(std::function<void()> work) override {
        target_.post(std::move(work));
        // The counter and condition variable are shared with the test thread that waits in
        // waitForPosts, while posts can come from other threads.
        std::lock_guard lock(mutex_);
        ++posted_;
        changed_.notify_all();
    }
    // Waits, without running anything, until `count` items were posted; false after 20 s.
    bool waitForPosts(int count) {
        std::unique_lock lock(mutex_);
        // The predicate form guards against spurious wakeups and, at the timeout, returns the
        // predicate's own result.
        return changed_.wait_for(lock, 20s, [&] { return posted_ >= count; });
    }

  private:
    OwnerThread& target_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int posted_ = 0;
};

// Members are destroyed in reverse order, so `calls` and the archives outlive `uploader`, whose
// callbacks and workers still refer to them.
class ArchiveUploaderTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path root = folder / "recordings";
    PumpedOwnerThread owner;
    RecordingNotifier notifier;
    // Both the key provider and setKey lock it, so the test can swap the key while it is being
    // read elsewhere.
    std::mutex keyMutex;
    std::optional<std::string> key = "test-key";
    // One scripted archive per server, made with the first worker for it; they outlive the
    // uploader, which is declared after them.
    std::map<std::string, std::unique_ptr<ScriptedArchive>> archives;
    // The servers the uploader had workers made for, in order.
    std::vector<std::string> madeFor;
    UploaderCalls calls;
    std::unique_ptr<ArchiveUploader> uploader;

    void SetUp() override {
        std::filesystem::create_directories(root);
        uploader = make(owner);
    }

    // The thread is a parameter so the late-report test can build a second uploader on a
    // CountingOwnerThread that shares this fixture's notifier, calls and archives.
    std::unique_ptr<ArchiveUploader> make(OwnerThread& thread) {
        auto made = std::make_unique<ArchiveUploader>(
            thread,
            [this](const std::string& server, UploadWorker::Config config,
                   UploadWorker::Callbacks callbacks) {
                // One entry per worker made, which lets tests count workers: configuring the same
                // server twice leaves a single entry.
                madeFor.push_back(server);
                return std::make_unique<UploadWorker>(
                    std::move(config), archive(server).transport(), std::move(callbacks));
            },
            [this] {
                std::lock_guard lock(keyMutex);
                return key;
            },
            &notifier);
        calls.watch(*made);
        return made;
    }
    // Creates the archive on first use with a script that answers ok to everything, so a test can
    // script or hold a server before the uploader reaches it.
    ScriptedArchive& archive(const std::string& server) {
        auto& slot = archives[server];
        if (!slot) {
            slot = std::make_unique<ScriptedArchive>(
                [](const ScriptedArchive::Request&) { return ArchiveAnswer::ok(); }, server);
        }
        return *slot;
    }
    void setKey(std::optional<std::string> value) {
        std::lock_guard lock(keyMutex);
        key = std::move(value);
    }
    // Every wait in these tests gives up after 20 s, and the ASSERT around it then fails the test.
    bool pumpUntil(const std::function<bool()>& done) { return owner.pumpUntil(done, 20s); }
    // A copy of the uploader's summary for `id`, or nullopt when it holds none for that recording.
    std::optional<UploadSummary> summary(const std::string& id) const {
        const auto it = uploader->summaries().find(id);
        if (it == uploader->summaries().end()) return std::nullopt;
        return it->second;
    }
    bool done(const std::string& id) const {
        const auto s = summary(id);
        return s && s->done;
    }
};

// Checks that repeating a server keeps its worker, that a new server replaces it and drops the old
// one's queued reports, and that an empty server leaves no worker.
TEST_F(ArchiveUploaderTest, OneWorkerPerServerAndNothingOfTheOldOneAfterAChange) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000001");
    uploader->configure(root, kServerA);
    uploader->configure(root, kServerA);
    EXPECT_EQ(madeFor, std::vector<std::string>{kServerA});
    EXPECT_TRUE(uploader->hasWorker());
    EXPECT_EQ(uploader->server(), kServerA);

    // The old worker's reports, still queued for the owner's thread when the server changes, are
    // not applied: the new server has nothing of this recording yet. The new worker's first
    // request is held, so all it reports is that it is sending.
    ASSERT_TRUE(testing::eventually([&] { return archive(kServerA).requests().size() == 5; }, 20s));
    // Held before the change, so the new worker's first request stays unanswered and its only
    // report is that it is sending.
    archive(kServerB).holdRequests();
    uploader->configure(root, kServerB);
    EXPECT_EQ(madeFor, (std::vector<std::string>{kServerA, kServerB}));
    // The summaries are emptied at once by configure, before anything is pumped.
    EXPECT_TRUE(uploader->summaries().empty());
    ASSERT_TRUE(pumpUntil([&] {
        return archive(kServerA).cancelled() && archive(kServerB).requests().size() == 1 &&
               uploader->sendingId() == id;
    }));
    // Runs whatever the old worker left queued; the checks after it show none of it was applied.
    owner.pumpPending();
    EXPECT_TRUE(uploader->summaries().empty());
    EXPECT_TRUE(uploader->titles().empty());
    EXPECT_TRUE(calls.completed.empty());
    EXPECT_EQ(archive(kServerB).requests()[0].unit, "metadata");

    // An empty server stops the worker (cancelling its request) and makes none.
    const int changesBefore = calls.summaryChanges;
    uploader->configure(root, "");
    EXPECT_FALSE(uploader->hasWorker());
    EXPECT_EQ(uploader->sendingId(), std::nullopt);
    EXPECT_GT(calls.summaryChanges, changesBefore) << "observers learn that nothing is sent";
    ASSERT_TRUE(pumpUntil([&] { return archive(kServerB).cancelled(); }));
    owner.pumpPending();
    EXPECT_EQ(uploader->sendingId(), std::nullopt);
    uploader->kick();  // no worker: nothing to do
    uploader->configure(root, "");
    // Still two: neither configure with an empty server made a worker.
    EXPECT_EQ(madeFor.size(), 2u);
    EXPECT_EQ(uploader->recordingURL(id, ""), std::nullopt) << "no server, no dashboard";
}

// A named page wins over the derived one only when it is http(s) or a path on the server; missing
// or other links fall back to the server's, or the override's, /archive/<id>.
TEST_F(ArchiveUploaderTest, OpensThePageTheServerNamedElseTheDerivedOne) {
    // What each recording's confirmations name as its page.
    const std::map<std::string, std::optional<std::string>> links = {
        {"0190a1b2-0000-7000-8000-0000000000a1", "/archive/a1?token=t1"},
        {"0190a1b2-0000-7000-8000-0000000000a2", "https://pages.example/a2"},
        // An older server names none; hostile links are not opened.
        {"0190a1b2-0000-7000-8000-0000000000a3", std::nullopt},
        {"0190a1b2-0000-7000-8000-0000000000a4", "javascript:alert(document.cookie)"},
        {"0190a1b2-0000-7000-8000-0000000000a5", "file:///etc/passwd"},
        {"0190a1b2-0000-7000-8000-0000000000a6", "//evil.example/a6"},
    };
    for (const auto& [id, link] : links) makeRecording(root, id);
    // Answers each request with its recording's link; links.at throws for an id outside the map.
    archive(kServerA).setScript([&links](const ScriptedArchive::Request& request) {
        ArchiveAnswer answer = ArchiveAnswer::ok();
        answer.pageLink = links.at(request.id);
        return answer;
    });
    uploader->configure(root, kServerA);
    ASSERT_TRUE(pumpUntil([&] { return calls.completed.size() == links.size(); }));

    for (const auto& [id, link] : links) {
        const std::string derived = std::string(kServerA) + "/archive/" + id;
        const std::string overridden = "https://dash.example/archive/" + id;
        std::optional<std::string> named;
        if (id.ends_with("a1")) named = std::string(kServerA) + "/archive/a1?token=t1";
        if (id.ends_with("a2")) named = "https://pages.example/a2";
        // A named page is returned unchanged whatever override is passed.
        EXPECT_EQ(uploader->recordingURL(id, ""), named.value_or(derived)) << id;
        EXPECT_EQ(uploader->recordingURL(id, "https://dash.example"), named.value_or(overridden))
            << id;
    }
    // A receipt edited by hand opens nothing but an http(s) page.
    const std::string edited = "0190a1b2-0000-7000-8000-0000000000a1";
    // Each pass rewrites the saved state's pageURL; even the relative path, accepted when a server
    // sent it, falls back to the derived page when read from the receipt.
    for (const std::string page : {"file:///etc/passwd", "/archive/a1", "javascript:x"}) {
        UploadState state = UploadStore::load(root / edited, kServerA);
        state.pageURL = page;
        // nullopt from save means the state was written.
        ASSERT_EQ(UploadStore::save(state, root / edited), std::nullopt);
        EXPECT_EQ(uploader->recordingURL(edited, ""), std::string(kServerA) + "/archive/" + edited);
    }
    // A name that is not a recording folder reads no receipt.
    EXPECT_EQ(uploader->recordingURL("../x", ""), std::string(kServerA) + "/archive/..%2Fx");
}

// One refused unit raises attention once with a single alert; a retry that succeeds clears it
// without a second alert.
TEST_F(ArchiveUploaderTest, AStuckUnitNeedsAttentionOnceUntilARetryClearsIt) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000002");
    // Only the microphone/1 unit is refused; every other request is answered ok.
    archive(kServerA).setScript([](const ScriptedArchive::Request& request) {
        return request.unit == "microphone/1" ? ArchiveAnswer::conflict(kRefusal)
                                              : ArchiveAnswer::ok();
    });
    uploader->configure(root, kServerA);
    // The recording's other three units get through while the refused one stays stuck.
    ASSERT_TRUE(pumpUntil([&] {
        const auto s = summary(id);
        return s && s->sent == 3 && s->stuck == 1 && !notifier.posts.empty();
    }));
    EXPECT_TRUE(uploader->needsAttention());
    EXPECT_EQ(calls.attention, std::vector<bool>{true});
    // A stuck unit raises attention without being a problem.
    EXPECT_EQ(uploader->problem(), std::nullopt);
    EXPECT_EQ(notifier.posts,
              (std::vector<Post>{{"Upload needs attention", "Test " + id + ": " + kRefusal,
                                  Notifier::Tone::alert}}));
    ASSERT_EQ(uploader->active().size(), 1u);
    EXPECT_EQ(uploader->active()[0].first, id);

    archive(kServerA).setScript(
        [](const ScriptedArchive::Request&) { return ArchiveAnswer::ok(); });
    // The archive now accepts everything, so the retry sends the stuck unit and the recording
    // completes.
    uploader->retry();
    ASSERT_TRUE(pumpUntil([&] { return done(id) && !calls.completed.empty(); }));
    EXPECT_FALSE(uploader->needsAttention());
    EXPECT_EQ(calls.attention, (std::vector<bool>{true, false}));
    EXPECT_TRUE(uploader->active().empty());
    EXPECT_EQ(calls.completed,
              (std::vector<std::pair<std::string, std::string>>{{id, "Test " + id}}));
    EXPECT_EQ(notifier.posts.size(), 1u);
}

// With no key the problem is shown without an alert; a refused key alerts once and is not resumed
// by a kick, only by keyChanged with a new key.
TEST_F(ArchiveUploaderTest, WithoutAKeyOrWithARefusedOneUploadsWaitForANewKey) {
    const std::string id = makeRecording(root, "0190a1b2-0000-7000-8000-000000000003");
    setKey(std::nullopt);
    uploader->configure(root, kServerA);
    ASSERT_TRUE(pumpUntil([&] { return uploader->problem().has_value(); }));
    EXPECT_EQ(uploader->problem(), UploadWorker::kNoKeyProblem);
    EXPECT_TRUE(uploader->needsAttention());
    EXPECT_TRUE(notifier.posts.empty()) << "a missing key is shown, not notified";

    // A key the server refuses: one notification, and a kick does not resume.
    archive(kServerA).setScript(
        [](const ScriptedArchive::Request&) { return ArchiveAnswer::unauthorized(); });
    setKey("refused-key");
    // The kick makes the worker read the key again; it finds "refused-key", which clears the
    // missing-key problem.
    uploader->kick();
    // The alert follows the problem.
    ASSERT_TRUE(pumpUntil([&] {
        return uploader->problem() == UploadWorker::kKeyRefusedProblem && !notifier.posts.empty();
    }));
    EXPECT_EQ(notifier.posts,
              (std::vector<Post>{{"Uploads paused \u2014 API key rejected",
                                  "Save a valid API key in Quorel Settings to resume uploading.",
                                  Notifier::Tone::alert}}));
    // The missing key's problem went as soon as a key was read; the refusal brought a new one.
    EXPECT_EQ(calls.attention, (std::vector<bool>{true, false, true}));

    archive(kServerA).setScript(
        [](const ScriptedArchive::Request&) { return ArchiveAnswer::ok(); });
    setKey("test-key");
    // keyChanged, not kick, is what resumes after a refusal.
    uploader->keyChanged();
    ASSERT_TRUE(pumpUntil([&] { return done(id); }));
    EXPECT_EQ(uploader->problem(), std::nullopt);
    EXPECT_EQ(calls.attention, (std::vector<bool>{true, false, true, false}));
    // The problems mirror the attention changes one for one.
    EXPECT_EQ(calls.problems, (std::vector<std::optional<std::string>>{
                                  UploadWorker::kNoKeyProblem, std::nullopt,
                                  UploadWorker::kKeyRefusedProblem, std::nullopt}));
    EXPECT_EQ(notifier.posts.size(), 1u);
    // The uploads resumed with the new key.
    EXPECT_EQ(archive(kServerA).requests().back().key, "test-key");
}

// Reports fixed progress as soon as it starts, as a worker would, and then does nothing.
class ReportingRunner final : public UploadRunner {
  public:
    // The summaries, problem and sending id that start() reports, in that order.
    struct Report {
        std::vector<std::pair<std::string, UploadSummary>> summaries;
        std::optional<std::string> problem;
        std::optional<std::string> sending;
    };
    ReportingRunner(Report report, UploadCallbacks callbacks)
        : report_(std::move(report)), callbacks_(std::move(callbacks)) {}
    // Reports synchronously from start, with titles made from the ids, so what the uploader builds
    // from them can be checked against known input.
    void start() override {
        for (const auto& [id, summary] : report_.summaries) {
            callbacks_.onSummary(id, "Title of " + id, summary);
        }
        callbacks_.onProblem(report_.problem);
        callbacks_.onSending(report_.sending);
    }
    void stop() override {}
    void kick() override {}
    void keyChanged() override {}
    void retryAll() override {}

  private:
    const Report report_;
    const UploadCallbacks callbacks_;
};

// Shows the uploader builds its state from the runner's callbacks alone, whatever the runner is.
TEST_F(ArchiveUploaderTest, AStandInRunnersReportsFillTheStateAsAWorkersDo) {
    const UploadSummary sending{1, 4, 0, 1, std::string("Can't reach the server"), false};
    const UploadSummary stuck{2, 4, 1, 0, std::string(kRefusal), false};
    const UploadSummary archived{4, 4, 0, 0, std::nullopt, true};
    const std::string oldest = "0190a1b2-0000-7000-8000-00000000000a";
    const std::string middle = "0190a1b2-0000-7000-8000-00000000000b";
    const std::string newest = "0190a1b2-0000-7000-8000-00000000000c";
    // The report lists oldest first, yet the expected active list below puts newest first and
    // leaves out middle, which is done.
    ReportingRunner::Report next{
        {{oldest, stuck}, {newest, sending}, {middle, archived}}, std::nullopt, newest};
    // An empty key provider: this runner never asks for a key.
    ArchiveUploader standIn(
        owner,
        [&](const std::string&, UploadWorker::Config,
            UploadWorker::Callbacks callbacks) -> std::unique_ptr<UploadRunner> {
            // `next` is captured by reference, so assigning it before each configure sets what the
            // next runner reports.
            return std::make_unique<ReportingRunner>(next, std::move(callbacks));
        },
        {}, &notifier);
    UploaderCalls standInCalls;
    standInCalls.watch(standIn);

    standIn.configure(root, kServerA);
    ASSERT_TRUE(pumpUntil([&] { return standIn.sendingId().has_value(); }));
    EXPECT_TRUE(standIn.hasWorker());
    EXPECT_EQ(standIn.active(), (std::vector<std::pair<std::string, UploadSummary>>{
                                    {newest, sending}, {oldest, stuck}}));
    // A finished recording leaves the active list but keeps its title.
    EXPECT_EQ(standIn.titles().at(middle), "Title of " + middle);
    EXPECT_EQ(standIn.sendingId(), newest);
    EXPECT_TRUE(standIn.needsAttention());

    // The attention follows the problem and the stuck units.
    next = {{{oldest, sending}}, std::nullopt, std::nullopt};
    standIn.configure(root, kServerB);
    ASSERT_TRUE(pumpUntil([&] { return standIn.summaries().size() == 1; }));
    EXPECT_FALSE(standIn.needsAttention());
    // No summaries but a problem: attention comes back, the third change recorded.
    next = {{}, std::string(UploadWorker::kNoKeyProblem), std::nullopt};
    standIn.configure(root, kServerA);
    ASSERT_TRUE(pumpUntil([&] { return standIn.problem().has_value(); }));
    EXPECT_TRUE(standIn.needsAttention());
    EXPECT_TRUE(standIn.active().empty());
    EXPECT_EQ(standInCalls.attention, (std::vector<bool>{true, false, true}));
}

// An uploader destroyed while its reports are still queued leaves them to run as no-ops.
TEST_F(ArchiveUploaderTest, ReportsArrivingAfterTheUploaderIsGoneDoNothing) {
    makeRecording(root, "0190a1b2-0000-7000-8000-000000000004");
    // Counts the posts while passing them on to the fixture's pumped owner.
    CountingOwnerThread counting(owner);
    auto doomed = make(counting);
    doomed->configure(root, kServerA);
    // Five requests, each with its reports, none of them applied yet.
    ASSERT_TRUE(counting.waitForPosts(10));
    // The uploader goes with at least ten items queued and unrun.
    doomed.reset();
    // The queued items still run, yet none reaches the callbacks or the notifier.
    EXPECT_GT(owner.pumpPending(), 0u);
    EXPECT_TRUE(calls.attention.empty());
    EXPECT_TRUE(calls.completed.empty());
    EXPECT_EQ(calls.summaryChanges, 0);
    EXPECT_TRUE(notifier.posts.empty());
}

}  // namespace
}  // namespace quorel
