// The project sync against the reference archive server over HTTPS on loopback, through the
// libcurl project list client: the list, the cache it leaves for when the server is gone, the
// refresh, a rejected key, a switch of servers and the connection test's figures.

#include <gtest/gtest.h>

#include <chrono>

#include "archive_http/project_list_client.h"
#include "core/projects/project_sync.h"
#include "support/archive_server_process.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ArchiveServerProcess;
using testing::TestFolder;
using testing::writeFile;

// The offset puts p1's update at 08:00:00.125 UTC. That is 1'772'359'200 - 7'200 = 1'772'352'000
// seconds plus 125 ms, as checked after the first sync.
constexpr const char* kTwoProjects =
    R"({"projects": [{"id": "p1", "name": "Atlas", "voiceAliases": ["atlasas"],
                      "updatedAt": "2026-03-01T10:00:00.125+02:00"},
                     {"id": "p2", "name": "Žalias miškas", "voiceAliases": []}]})";
constexpr const char* kOneProject =
    R"([{"id": "p9", "name": "Orbit", "voiceAliases": ["orbita"]}])";

// Each test owns a folder, an owner thread whose queued work runs only while pumped, and the cache
// path under data. It also holds the key the sync reads, a clock moved by hand, the captured timer
// work and every catalog announced.
class ProjectSyncServerTest : public ::testing::Test {
  protected:
    TestFolder folder;
    PumpedOwnerThread owner;
    std::filesystem::path cacheFile = ProjectCache::defaultPath(folder / "data");
    // Read through storedKey at each fetch, so changing it between refreshes changes the key sent.
    std::optional<std::string> key;
    // config.now returns this value, so fetchedAt can be compared to it exactly.
    Timestamp now = Timestamp(std::chrono::seconds(1'772'359'200));
    std::function<void()> tick;
    std::vector<ProjectCatalog> announced;

    // A TLS server of its own folder serving `projects`.
    std::unique_ptr<ArchiveServerProcess> startServer(const std::string& name,
                                                      const char* projects) {
        // The projects file is named after the server, so two servers in one test serve different
        // lists. Each server folder is kept in the fixture so it outlives the returned process.
        const std::filesystem::path projectsFile = folder / (name + "-projects.json");
        writeFile(projectsFile, projects);
        serverFolders.push_back(std::make_unique<TestFolder>());
        ArchiveServerProcess::Options options;
        options.tls = true;
        options.extraArguments = {"--projects", projectsFile.string()};
        return std::make_unique<ArchiveServerProcess>(*serverFolders.back(), options);
    }

    // A sync for `address` that trusts `certificate` (a self-signed server's own).
    std::unique_ptr<ProjectSync> makeSync(const std::string& address,
                                          std::optional<std::filesystem::path> certificate) {
        // The address is put in settings before the sync is built. A sync made later for the same
        // address starts with the list cached for it.
        SettingsStore& store = settingsStore();
        store.update([&](AppSettings& values) { values.serverURL = address; });
        ArchiveClientSettings http;
        http.caFile = std::move(certificate);
        ProjectSync::Config config;
        config.cacheFile = cacheFile;
        config.storedKey = [this] { return key; };
        config.now = [this] { return now; };
        // The interval is ignored and no real timer runs. The sync's tick work is kept in tick for
        // the test to call.
        config.makeTimer = [this](std::chrono::milliseconds, std::function<void()> tickWork) {
            tick = std::move(tickWork);
            return std::make_unique<RepeatingTimer>();
        };
        // The sync takes ownership of the client, and its results are delivered on owner.
        auto sync = std::make_unique<ProjectSync>(
            std::move(config),
            std::make_unique<ProjectListClient>(ProjectListClient::settingsFrom(http)), owner,
            &store);
        // Only the catalog callback is set; each announced catalog is recorded in order.
        sync->setCallbacks(
            {[this](const ProjectCatalog& catalog) { announced.push_back(catalog); }, {}, {}});
        return sync;
    }
    std::unique_ptr<ProjectSync> makeSync(const ArchiveServerProcess& server) {
        return makeSync(server.url(), server.certificate());
    }

    // Pumps the owner thread until neither a sync nor a connection test is running, for at most 15
    // s. An ASSERT in this helper only leaves settle, so the calling test carries on after a
    // timeout.
    void settle(ProjectSync& sync) {
        ASSERT_TRUE(
            owner.pumpUntil([&] { return !sync.syncing() && !sync.testingConnection(); }, 15s));
    }

    static std::vector<std::string> ids(const std::vector<Project>& projects) {
        std::vector<std::string> result;
        for (const Project& project : projects) result.push_back(project.id);
        return result;
    }

    // Counts project list requests in the server's log, resuming each search one character past
    // the last hit.
    static int projectRequests(const ArchiveServerProcess& server) {
        const std::string log = server.log();
        int count = 0;
        for (std::size_t at = log.find("GET /v1/projects"); at != std::string::npos;
             at = log.find("GET /v1/projects", at + 1)) {
            ++count;
        }
        return count;
    }

  private:
    // Made once per test and shared by every makeSync, so a second sync sees the address the first
    // stored.
    SettingsStore& settingsStore() {
        if (!settings_) {
            settings_ =
                std::make_unique<SettingsStore>(SettingsStore::defaultPath(folder / "config"));
        }
        return *settings_;
    }

    std::vector<std::unique_ptr<TestFolder>> serverFolders;
    std::unique_ptr<SettingsStore> settings_;
};

TEST_F(ProjectSyncServerTest, TheListIsCachedAndServesWhenTheServerIsGone) {
    auto server = startServer("a", kTwoProjects);
    key = server->key();
    const std::string address = server->url();
    const std::filesystem::path certificate = server->certificate();
    {
        auto sync = makeSync(*server);
        sync->refresh();
        settle(*sync);
        EXPECT_EQ(sync->problem(), std::nullopt);
        ASSERT_EQ(ids(sync->projects()), (std::vector<std::string>{"p1", "p2"}));
        EXPECT_EQ(sync->projects()[1].name, "Žalias miškas");
        // The offset was applied and the 125 ms kept when the server's answer was decoded.
        EXPECT_EQ(sync->projects()[0].updatedAt,
                  Timestamp(std::chrono::seconds(1'772'352'000) + std::chrono::milliseconds(125)));
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].projects(), sync->projects());
    }
    // The cache is read after the first sync is destroyed. It holds the address as given and the
    // clock value of the fetch.
    const auto cached = ProjectCache::load(cacheFile);
    ASSERT_TRUE(cached.ok()) << cached.error();
    EXPECT_EQ(cached.value().server, address);
    EXPECT_EQ(cached.value().fetchedAt, now);
    EXPECT_EQ(ids(cached.value().projects), (std::vector<std::string>{"p1", "p2"}));

    // Stopping the server leaves its port closed, so the next refresh is refused.
    server.reset();
    auto sync = makeSync(address, certificate);
    // The cached list is offered because the cache's server text equals the address in settings.
    EXPECT_EQ(ids(sync->projects()), (std::vector<std::string>{"p1", "p2"}))
        << "the cached list is there before anything is fetched";
    sync->refresh();
    settle(*sync);
    EXPECT_EQ(sync->problem(),
              std::optional<std::string>("The server refused the connection; check the port in the "
                                         "server address and that the server is running."));
    EXPECT_EQ(ids(sync->projects()), (std::vector<std::string>{"p1", "p2"}));
}

TEST_F(ProjectSyncServerTest, TheTimerRefreshesTheList) {
    auto server = startServer("a", kTwoProjects);
    key = server->key();
    auto sync = makeSync(*server);
    // Starting the timer fetches at once, which is why one request is logged before any tick.
    sync->startTimer();
    settle(*sync);
    ASSERT_TRUE(tick);
    EXPECT_EQ(projectRequests(*server), 1);

    // The clock moves so the second fetch's fetchedAt differs from the first's in both memory and
    // file.
    now += std::chrono::minutes(5);
    tick();
    settle(*sync);
    EXPECT_EQ(projectRequests(*server), 2);
    EXPECT_EQ(sync->cache().fetchedAt, now);
    EXPECT_EQ(ProjectCache::load(cacheFile).value().fetchedAt, now);
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(ProjectSyncServerTest, ARejectedKeyIsNamedAndTheListKept) {
    auto server = startServer("a", kTwoProjects);
    key = server->key();
    auto sync = makeSync(*server);
    sync->refresh();
    settle(*sync);
    ASSERT_EQ(sync->projects().size(), 2u);

    // The stored key is read on this refresh, so the wrong key is what the server receives.
    key = "not-the-key";
    sync->refresh();
    settle(*sync);
    EXPECT_EQ(sync->problem(),
              std::optional<std::string>(
                  "API key rejected (HTTP 401). Check your key in Quorel web settings."));
    // A rejected refresh sets problem but keeps both the list in memory and the cached file.
    EXPECT_EQ(sync->projects().size(), 2u);
    EXPECT_EQ(ProjectCache::load(cacheFile).value().projects.size(), 2u);

    std::optional<ConnectionTestResult> result;
    // A connection test with an explicit wrong key gives the same sentence. It still measures
    // latency, but has no project count.
    sync->testConnection("still-not-the-key", [&](const auto& r) { result = r; });
    settle(*sync);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message,
              "API key rejected (HTTP 401). Check your key in Quorel web settings.");
    EXPECT_GE(result->latencyMs.value_or(0), 1);
    EXPECT_EQ(result->projectCount, std::nullopt);
}

TEST_F(ProjectSyncServerTest, SwitchingServersIgnoresTheOtherServersList) {
    auto serverA = startServer("a", kTwoProjects);
    auto serverB = startServer("b", kOneProject);
    key = serverA->key();  // both servers take the tests' key
    // Each server has its own self-signed certificate; the CA file trusts both.
    const std::filesystem::path bothCertificates = folder / "both.pem";
    writeFile(bothCertificates, testing::readFile(serverA->certificate()) +
                                    testing::readFile(serverB->certificate()));
    auto sync = makeSync(serverA->url(), bothCertificates);
    sync->refresh();
    settle(*sync);
    ASSERT_EQ(sync->projects().size(), 2u);

    // The new address differs from the cache's server by more than the trailing slash. The list
    // empties at once and an empty catalog is announced.
    sync->setServerURL(serverB->url() + "/");
    EXPECT_TRUE(sync->projects().empty());
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_TRUE(announced[1].projects().empty());

    sync->refresh();
    settle(*sync);
    EXPECT_EQ(sync->problem(), std::nullopt);
    EXPECT_EQ(ids(sync->projects()), std::vector<std::string>{"p9"});
    // The cache records server b's address without the slash given to setServerURL.
    EXPECT_EQ(ProjectCache::load(cacheFile).value().server, serverB->url());
}

TEST_F(ProjectSyncServerTest, TheConnectionTestReportsLatencyAndProjectCount) {
    auto server = startServer("a", kTwoProjects);
    auto sync = makeSync(*server);
    std::optional<ConnectionTestResult> result;
    // key is left unset, so only the explicit key given here can be sent.
    sync->testConnection(server->key(), [&](const auto& r) { result = r; });
    settle(*sync);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->message;
    ASSERT_TRUE(result->latencyMs);
    EXPECT_GT(*result->latencyMs, 0);
    EXPECT_EQ(result->projectCount, 2);
    EXPECT_EQ(result->message,
              "Connected · 2 projects · " + std::to_string(*result->latencyMs) + " ms");
    // The result is also kept as the sync's last connection test.
    EXPECT_EQ(sync->lastConnectionTest(), result);
    EXPECT_EQ(sync->projects().size(), 2u) << "the list a test fetched is kept";
}

TEST_F(ProjectSyncServerTest, AServerWhoseCertificateIsNotTrustedCannotBeReached) {
    auto server = startServer("a", kTwoProjects);
    key = server->key();
    // With no CA file, the self-signed certificate fails verification before any request is made.
    auto sync = makeSync(server->url(), std::nullopt);
    sync->refresh();
    settle(*sync);
    EXPECT_EQ(sync->problem(),
              std::optional<std::string>(
                  "The server's certificate is not trusted; if the server uses its own "
                  "certificate authority, set QUOREL_CA_FILE to its certificate."));
    EXPECT_TRUE(sync->projects().empty());
    // The log has no project request, so the request was never sent over the failed connection.
    EXPECT_EQ(projectRequests(*server), 0) << "nothing was sent over the untrusted connection";
}

}  // namespace
}  // namespace quorel
