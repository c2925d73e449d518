// The project list client against the reference archive server on loopback: the request it
// makes, and the answers it must not take as a list (too long, never finished, cancelled).

#include "archive_http/project_list_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "support/archive_server_process.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = ProjectListReply::Outcome;
using testing::ArchiveServerProcess;
using testing::TestFolder;
using testing::writeFile;

// One-project list, used both as the file the server serves and as the expected body.
constexpr const char* kList = R"({"projects":[{"id":"p1","name":"Atlas","voiceAliases":[]}]})";

class ProjectListClientTest : public ::testing::Test {
  protected:
    TestFolder folder;

    // Writes the list to projects.json and adds "--projects <path>" to the caller's flags before
    // starting the server.
    std::unique_ptr<ArchiveServerProcess> startServer(const std::string& projects,
                                                      std::vector<std::string> extra = {}) {
        writeFile(folder / "projects.json", projects);
        extra.insert(extra.end(), {"--projects", (folder / "projects.json").string()});
        return std::make_unique<ArchiveServerProcess>(
            folder, ArchiveServerProcess::Options{"test-archive-key", extra, false});
    }
};

TEST_F(ProjectListClientTest, GetsTheListWithTheKeyAndHandsBackWhatTheServerSaid) {
    auto server = startServer(kList);
    const ProjectListClient client;
    const std::string address = server->url() + "/v1/projects";

    // A default-constructed stop token means the fetch is never cancelled.
    const auto listed = client.fetch(address, server->key(), {});
    EXPECT_EQ(listed.outcome, Outcome::answered);
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(nlohmann::json::parse(listed.body), nlohmann::json::parse(kList));

    // A wrong key is still an answer: the outcome describes the exchange, and the 401 is passed
    // through in status.
    const auto refused = client.fetch(address, "not-the-key", {});
    EXPECT_EQ(refused.outcome, Outcome::answered);
    EXPECT_EQ(refused.status, 401);

    EXPECT_NE(server->log().find("GET /v1/projects 200"), std::string::npos) << server->log();
    EXPECT_NE(server->log().find("GET /v1/projects 401"), std::string::npos) << server->log();
}

TEST_F(ProjectListClientTest, AKeyWithALineBreakIsNotSent) {
    auto server = startServer(kList);
    const auto reply = ProjectListClient().fetch(server->url() + "/v1/projects",
                                                 server->key() + "\r\nX-Injected: 1", {});
    EXPECT_EQ(reply.outcome, Outcome::unsendableKey);
    EXPECT_EQ(server->log().find("GET /v1/projects"), std::string::npos) << server->log();
}

TEST_F(ProjectListClientTest, AnAnswerLongerThanAnyListIsNoAnswer) {
    // One project whose aliases make the body just over the limit.
    const std::string alias(1000, 'a');
    std::string aliases;
    // Each pass adds one 1000-character alias plus its quotes and comma, and counts 1003 bytes.
    // The loop runs until the count passes kMaxListBytes, so the served body is larger than the
    // limit.
    for (std::size_t size = 0; size <= ProjectListClient::kMaxListBytes; size += alias.size() + 3) {
        aliases += (aliases.empty() ? "\"" : ",\"") + alias + "\"";
    }
    auto server = startServer(R"({"projects":[{"id":"p1","name":"Atlas","voiceAliases":[)" +
                              aliases + "]}]}");
    const auto reply = ProjectListClient().fetch(server->url() + "/v1/projects", server->key(), {});
    EXPECT_EQ(reply.outcome, Outcome::notAnswered);
    EXPECT_TRUE(reply.body.empty());
    // The server sent 200, so notAnswered comes from the client's own size limit, and no body is
    // returned.
    EXPECT_NE(server->log().find("GET /v1/projects 200"), std::string::npos)
        << "the server did answer: " << server->log();
}

TEST_F(ProjectListClientTest, ASlowAnswerEndsAtTheTimeOutOrWhenCancelled) {
    // These flags ask the reference server for slow answers, 8000 ms, far longer than either wait
    // below.
    auto server =
        startServer(kList, {"--fault-rate", "1", "--faults", "slow", "--slow-ms", "8000"});
    const std::string address = server->url() + "/v1/projects";

    ArchiveClientSettings shortWait = ProjectListClient::settingsFrom({});
    // Starts from the defaults and only shortens the overall timeout to 300 ms.
    shortWait.timeout = 300ms;
    auto start = Clock::now();
    const auto timedOut = ProjectListClient(shortWait).fetch(address, server->key(), {});
    EXPECT_EQ(timedOut.outcome, Outcome::notAnswered);
    EXPECT_EQ(timedOut.problem,
              "The server did not answer in time; check your connection or try again later");
    // 3 s is well under the server's 8 s delay, so ending in time shows the timeout fired.
    EXPECT_LT(Clock::now() - start, 3s);

    std::stop_source cancel;
    // Requests the stop from another thread 200 ms into the fetch, while the server is still
    // holding its answer.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancel.request_stop();
    });
    start = Clock::now();
    const auto cancelled = ProjectListClient().fetch(address, server->key(), cancel.get_token());
    EXPECT_EQ(cancelled.outcome, Outcome::notAnswered);
    EXPECT_EQ(cancelled.problem, "") << "a cancelled request has nothing to tell the user";
    EXPECT_LT(Clock::now() - start, 3s);
    canceller.join();
}

// settingsFrom keeps the uploads CA file but sets its own 10 s overall timeout. The connect
// timeout stays no longer than that.
TEST(ProjectListClientSettings, TheUploadsCaFileWithATenSecondTimeOut) {
    ArchiveClientSettings uploads;
    uploads.caFile = "/etc/quorel/ca.pem";
    const auto settings = ProjectListClient::settingsFrom(uploads);
    EXPECT_EQ(settings.caFile, uploads.caFile);
    EXPECT_EQ(settings.timeout, 10s);
    EXPECT_LE(settings.connectTimeout, 10s);
    EXPECT_EQ(ProjectListClient().settings().timeout, 10s);
}

}  // namespace
}  // namespace quorel
