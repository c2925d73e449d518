// The project sync's rules with a scripted transport, a clock and timer of the test's own and a
// pumped owner thread: which requests go out, what a refresh, a connection test and a key change
// leave behind, and what happens to answers that arrive after the server or the sync changed.

#include "core/projects/project_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/projects/scripted_project_list.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::ScriptedProjectList;
using testing::TestFolder;

// The one-project list; the two-project list below it lets a test tell from the project count
// which answer the sync kept.
constexpr const char* kAtlasList =
    R"({"projects": [{"id": "p1", "name": "Atlas", "voiceAliases": ["atlasas"]}]})";
constexpr const char* kOrbitList =
    R"({"projects": [{"id": "p2", "name": "Orbit", "voiceAliases": []},
                     {"id": "p3", "name": "Vega", "voiceAliases": ["vega"]}]})";
// The projects that the two JSON lists above parse to, for comparing with what the sync holds and
// announces.
const Project kAtlas{"p1", "Atlas", {"atlasas"}, std::nullopt};
const Project kOrbit{"p2", "Orbit", {}, std::nullopt};
const Project kVega{"p3", "Vega", {"vega"}, std::nullopt};

// A fixed wall clock, so the cache's saved time can be compared exactly with kNow.
const Timestamp kNow = Timestamp(seconds(1'772'359'200));  // 2026-03-01T10:00:00Z

// Wraps a list as an HTTP 200 answer.
ProjectListReply ok(const char* list) {
    return ProjectListReply::answer(200, list);
}

// A timer that never fires by itself: the test calls the stored tick, and the shared flag turns
// false when the sync destroys the timer, which shows whether the sync replaced or dropped it.
class FakeTimer final : public RepeatingTimer {
  public:
    explicit FakeTimer(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~FakeTimer() override { *alive_ = false; }

  private:
    std::shared_ptr<bool> alive_;
};

class ProjectSyncTest : public ::testing::Test {
  protected:
    // One entry for each timer the sync asked for: its interval, the tick the test fires by hand,
    // and whether the sync still owns it.
    struct Timer {
        milliseconds interval;
        std::function<void()> tick;
        std::shared_ptr<bool> alive;
    };

    TestFolder folder;
    PumpedOwnerThread owner;
    ScriptedProjectList script;
    // Both files live in the test's own folder, so each test starts with no cache and no settings.
    std::filesystem::path cacheFile = ProjectCache::defaultPath(folder / "data");
    std::filesystem::path settingsFile = SettingsStore::defaultPath(folder / "config");
    // Created by the first makeSync and then reused, so several syncs in one test share one
    // settings store.
    std::unique_ptr<SettingsStore> settings;

    // Guards storedKey, keyStoreWorks, keyStoreFailure and keysStored whenever the config lambdas
    // or setStoredKey touch them.
    std::mutex keyMutex;
    std::optional<std::string> storedKey = "stored-key";
    bool keyStoreWorks = true;
    // What the key store answers while it does not work.
    std::optional<std::string> keyStoreFailure =
        std::string("The keyring could not store the API key");
    // Every key the store accepted, in order; a removal shows up as an empty string.
    std::vector<std::string> keysStored;
    // Each reading of the latency clock is this much later than the one before.
    std::atomic<steady_clock::duration> clockStep{milliseconds(5)};
    // Counts clock reads: read number n (from 0) returns n × clockStep, so two successive reads
    // are exactly one step apart.
    std::atomic<int> clockReads{0};

    std::vector<Timer> timers;
    // Every catalog the sync announced, in order; settingsChanges counts the settings-changed
    // callback.
    std::vector<ProjectCatalog> announced;
    int settingsChanges = 0;

    // Writes the starting address into the settings before the sync is built, wires every config
    // hook to this fixture's fields, and sets the first two callbacks (catalog announced, settings
    // changed); the third is left empty.
    std::unique_ptr<ProjectSync> makeSync(std::optional<std::string> serverURL,
                                          ProjectSync::Config config = {}) {
        if (!settings) settings = std::make_unique<SettingsStore>(settingsFile);
        settings->update([&](AppSettings& values) { values.serverURL = serverURL; });
        config.cacheFile = cacheFile;
        config.storedKey = [this] {
            std::lock_guard lock(keyMutex);
            return storedKey;
        };
        // Returns no value on success and the failure text otherwise; saving an empty key removes
        // the stored one, so hasAPIKey turns false afterwards.
        config.storeKey = [this](const std::string& key) -> std::optional<std::string> {
            std::lock_guard lock(keyMutex);
            if (!keyStoreWorks) return keyStoreFailure;
            keysStored.push_back(key);
            storedKey = key.empty() ? std::nullopt : std::optional(key);
            return std::nullopt;
        };
        config.now = [] { return kNow; };
        // For example, with a step of 57.9 ms, reads 0 and 1 return 0 and 57.9 ms, and the
        // connection test below reports 57 ms.
        config.monotonicNow = [this] {
            const int n = clockReads++;
            return steady_clock::time_point() + n * clockStep.load();
        };
        // Only records the request; nothing runs until the test calls the tick.
        config.makeTimer = [this](milliseconds interval, std::function<void()> tick) {
            auto alive = std::make_shared<bool>(true);
            timers.push_back({interval, std::move(tick), alive});
            return std::make_unique<FakeTimer>(alive);
        };
        auto sync = std::make_unique<ProjectSync>(std::move(config), script.transport(), owner,
                                                  settings.get());
        sync->setCallbacks({[this](const ProjectCatalog& catalog) { announced.push_back(catalog); },
                            [this] { ++settingsChanges; },
                            {}});
        return sync;
    }

    // Answers the request number `n` (counted from 1) and waits until the sync took the answer.
    void answer(ProjectSync& sync, std::size_t n, ProjectListReply reply) {
        // A request that never came fails here instead of hanging the test.
        ASSERT_TRUE(script.waitForRequests(n)) << "request " << n << " never came";
        script.answer(std::move(reply));
        // The reply reaches the sync through the owner thread, so it has to be pumped; a reply
        // that starts a follow-up request keeps syncing() true, which is why those tests pump on
        // the request count instead.
        ASSERT_TRUE(
            owner.pumpUntil([&] { return !sync.syncing() && !sync.testingConnection(); }, 5s));
    }

    // Takes the same lock as the key store lambdas.
    void setStoredKey(std::optional<std::string> key) {
        std::lock_guard lock(keyMutex);
        storedKey = std::move(key);
    }
};

TEST_F(ProjectSyncTest, ARefreshCachesSavesAndAnnouncesTheList) {
    auto sync = makeSync("https://a.example");
    // The stored key has not been read yet, so no key is reported until the refresh reads it.
    EXPECT_FALSE(sync->hasAPIKey());
    sync->refresh();
    EXPECT_TRUE(sync->syncing());
    answer(*sync, 1, ok(kAtlasList));

    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].address, "https://a.example/v1/projects");
    EXPECT_EQ(script.requests()[0].key, "stored-key");
    // The cache holds the normalised server, the wall-clock time and the parsed list, both in
    // memory and in the file.
    const ProjectCache::File expected{"https://a.example", kNow, {kAtlas}};
    EXPECT_EQ(sync->cache(), expected);
    const auto saved = ProjectCache::load(cacheFile);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), expected);
    EXPECT_EQ(sync->projects(), std::vector<Project>{kAtlas});
    EXPECT_EQ(sync->problem(), std::nullopt);
    EXPECT_TRUE(sync->hasAPIKey());
    EXPECT_EQ(announced, std::vector<ProjectCatalog>{ProjectCatalog({kAtlas})});
}

// Each failure must set its own problem text and leave both the in-memory and the saved list
// untouched.
TEST_F(ProjectSyncTest, AFailureShowsItsProblemAndKeepsTheList) {
    auto sync = makeSync("https://a.example");
    sync->refresh();
    answer(*sync, 1, ok(kAtlasList));
    const ProjectCache::File before = sync->cache();

    const struct {
        ProjectListReply reply;
        const char* problem;
    } failures[] = {
        {ProjectListReply::answer(401, ""),
         "API key rejected (HTTP 401). Check your key in Quorel web settings."},
        {{}, "Can't reach the server; check your connection and server URL."},
        {ProjectListReply::answer(503, ""), "Server returned HTTP 503."},
    };
    // Request 1 was answered above, so the failures are requests 2 to 4 and the closing success is
    // request 5.
    std::size_t n = 1;
    for (const auto& failure : failures) {
        sync->refresh();
        // An empty reply, which is also what the script returns for a cancelled request, is read
        // as no answer at all.
        answer(*sync, ++n, failure.reply);
        EXPECT_EQ(sync->problem(), std::optional<std::string>(failure.problem));
        EXPECT_EQ(sync->cache(), before);
        EXPECT_EQ(ProjectCache::load(cacheFile).value(), before);
    }
    EXPECT_EQ(announced.size(), 1u) << "failures announce nothing";

    sync->refresh();
    answer(*sync, ++n, ok(kAtlasList));
    EXPECT_EQ(sync->problem(), std::nullopt) << "a success clears the problem";
}

// With no stored key the refresh ends without a request and shows what to add.
TEST_F(ProjectSyncTest, WithoutAStoredKeyNothingIsSent) {
    setStoredKey(std::nullopt);
    auto sync = makeSync("https://a.example");
    sync->refresh();
    // Pumps until syncing ends, which covers the case where this outcome is delivered through the
    // owner thread.
    ASSERT_TRUE(owner.pumpUntil([&] { return !sync->syncing(); }, 5s));
    EXPECT_TRUE(script.requests().empty());
    EXPECT_EQ(sync->problem(), std::optional<std::string>(
                                   "Add an API key in Settings to connect and upload recordings."));
    EXPECT_FALSE(sync->hasAPIKey());
}

// Blank text and a host with a space count as missing; plain http to another host and other
// schemes count as insecure. The status line and the connection test use different wording for the
// same problem.
TEST_F(ProjectSyncTest, AnAddressThatCannotBeUsedIsNeverAsked) {
    const struct {
        std::optional<std::string> typed;
        const char* problem;
        const char* testMessage;
    } cases[] = {
        {" \n", "Add the server address in Settings to get your projects.",
         "Enter a valid server URL first."},
        {"https://a b.example", "Add the server address in Settings to get your projects.",
         "Enter a valid server URL first."},
        {"http://archive.example", "Use an https:// server address (http:// only for localhost).",
         "Use https:// (plain http:// is allowed for localhost only)."},
        {"ftp://archive.example", "Use an https:// server address (http:// only for localhost).",
         "Use https:// (plain http:// is allowed for localhost only)."},
    };
    for (const auto& c : cases) {
        // A new sync for every case; the empty request list at the end shows that none of them
        // asked anything.
        auto sync = makeSync("https://a.example");
        sync->setServerURL(*c.typed);
        sync->refresh();
        // The refresh is refused at once, so syncing never starts.
        EXPECT_FALSE(sync->syncing());
        EXPECT_EQ(sync->problem(), std::optional<std::string>(c.problem)) << *c.typed;
        std::optional<ConnectionTestResult> reported;
        // The result is checked without pumping, so it has to arrive before testConnection
        // returns.
        sync->testConnection("typed-key", [&](const auto& result) { reported = result; });
        const ConnectionTestResult expected{false, c.testMessage, std::nullopt, std::nullopt};
        EXPECT_EQ(reported, expected) << "reported at once: " << *c.typed;
        EXPECT_EQ(sync->lastConnectionTest(), expected);
        EXPECT_FALSE(sync->testingConnection());
        EXPECT_EQ(sync->uploadServer(), std::nullopt);
    }
    EXPECT_TRUE(script.requests().empty());
}

// The raw text is kept as typed, in memory and in the settings file, while requests and the upload
// server use it trimmed of blanks and the trailing slash; http is allowed here because the host is
// localhost.
TEST_F(ProjectSyncTest, TheAddressIsUsedNormalisedAndKeptAsTyped) {
    auto sync = makeSync("https://a.example");
    const std::string typed = "  http://localhost:8443/ \n";
    sync->setServerURL(typed);
    EXPECT_EQ(sync->serverURL(), typed);
    EXPECT_EQ(sync->normalizedServer(), "http://localhost:8443");
    EXPECT_EQ(sync->uploadServer(), std::optional<std::string>("http://localhost:8443"));
    EXPECT_EQ(SettingsStore(settingsFile).values().serverURL, std::optional(typed));
    EXPECT_EQ(settingsChanges, 1);

    sync->refresh();
    answer(*sync, 1, ok(kAtlasList));
    EXPECT_EQ(script.requests()[0].address, "http://localhost:8443/v1/projects");
    EXPECT_EQ(sync->cache().server, "http://localhost:8443");

    sync->setServerURL(typed);
    // Setting the same text again writes nothing and does not call the settings-changed callback.
    EXPECT_EQ(settingsChanges, 1) << "the same text again is no change";

    sync->setWebURLOverride("https://dashboard.example");
    EXPECT_EQ(SettingsStore(settingsFile).values().webURLOverride, "https://dashboard.example");
}

// The stored value loses surrounding blanks but keeps its trailing slash; a missing or blank value
// falls back to the configured default.
TEST_F(ProjectSyncTest, TheStartingAddressComesFromTheSettingsTrimmedOrTheDefault) {
    const struct {
        std::optional<std::string> stored;
        const char* serverURL;
    } cases[] = {
        {" https://a.example/ \n", "https://a.example/"},
        {std::nullopt, "https://default.example"},
        {"   ", "https://default.example"},
    };
    for (const auto& c : cases) {
        ProjectSync::Config config;
        config.defaultServer = "https://default.example";
        auto sync = makeSync(c.stored, std::move(config));
        EXPECT_EQ(sync->serverURL(), c.serverURL);
    }
    // Without an override, the default server is the resolver's default.
    EXPECT_EQ(ProjectSync::Config().defaultServer, WebURLResolver::defaultAPIServer);
}

TEST_F(ProjectSyncTest, AListOfAnotherServerIsNeverUsed) {
    // save returns no value on success; the cache now belongs to server A.
    ASSERT_FALSE(ProjectCache::save({"https://a.example", kNow, {kAtlas}}, cacheFile));

    // The trailing slash still matches the cache's normalised server.
    auto onA = makeSync("https://a.example/");
    EXPECT_EQ(onA->projects(), std::vector<Project>{kAtlas});

    // Reads the same cache file but shows none of it, because that file belongs to another server.
    auto onB = makeSync("https://b.example");
    EXPECT_EQ(onB->cache().server, "https://a.example");
    EXPECT_TRUE(onB->projects().empty());

    // Only onA announces here, because onB has not changed server.
    onA->setServerURL("https://b.example");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_TRUE(announced.back().projects().empty()) << "switching announces the empty list";

    onA->refresh();
    answer(*onA, 1, ok(kOrbitList));
    EXPECT_EQ(onA->projects(), (std::vector<Project>{kOrbit, kVega}));
    EXPECT_EQ(ProjectCache::load(cacheFile).value().server, "https://b.example");
    EXPECT_EQ(announced.back(), ProjectCatalog({kOrbit, kVega}));
}

// While request 1 is in flight, three more refreshes become a single follow-up request, and the
// answer to request 1 is thrown away because it is older than the refreshes asked for after it.
TEST_F(ProjectSyncTest, RefreshesAskedForMeanwhileBecomeOneMoreAndTheFirstAnswerIsDropped) {
    auto sync = makeSync("https://a.example");
    sync->refresh();
    ASSERT_TRUE(script.waitForRequests(1));
    sync->refresh();
    sync->refresh();
    sync->refresh();
    EXPECT_EQ(script.requests().size(), 1u);

    script.answer(ok(kAtlasList));
    // The follow-up request goes out only after the first answer has been taken, so the test pumps
    // on the request count.
    ASSERT_TRUE(owner.pumpUntil([&] { return script.requests().size() == 2; }, 5s));
    EXPECT_TRUE(sync->syncing());
    EXPECT_TRUE(sync->cache().projects.empty()) << "the first answer is dropped";
    EXPECT_TRUE(announced.empty());

    answer(*sync, 2, ok(kOrbitList));
    EXPECT_EQ(script.requests().size(), 2u);
    EXPECT_EQ(sync->projects(), (std::vector<Project>{kOrbit, kVega}));
}

// Changing server while a request is in flight drops the old server's answer and asks the new
// server.
TEST_F(ProjectSyncTest, AnAnswerForAReplacedServerIsDroppedAndTheNewServerAsked) {
    auto sync = makeSync("https://a.example");
    sync->refresh();
    ASSERT_TRUE(script.waitForRequests(1));
    sync->setServerURL("https://b.example");

    script.answer(ok(kAtlasList));
    ASSERT_TRUE(owner.pumpUntil([&] { return script.requests().size() == 2; }, 5s));
    // Nothing was ever cached in this test, so the cache's server is still empty.
    EXPECT_EQ(sync->cache().server, "") << "A's list is dropped";
    EXPECT_EQ(script.requests()[1].address, "https://b.example/v1/projects");
    answer(*sync, 2, ok(kOrbitList));

    EXPECT_EQ(sync->cache().server, "https://b.example");
    EXPECT_EQ(sync->projects(), (std::vector<Project>{kOrbit, kVega}));
    EXPECT_EQ(ProjectCache::load(cacheFile).value().server, "https://b.example");
    ASSERT_EQ(announced.size(), 2u);
    // The first announcement is the empty list from the switch; the second is B's list.
    EXPECT_TRUE(announced[0].projects().empty());
}

// startTimer refreshes right away (request 1, with no tick), each tick refreshes again, and
// starting again destroys the old timer and refreshes once more.
TEST_F(ProjectSyncTest, TheTimerRefreshesAtOnceAndEveryFiveMinutes) {
    auto sync = makeSync("https://a.example");
    sync->startTimer();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].interval, milliseconds(minutes(5)));
    answer(*sync, 1, ok(kAtlasList));

    timers[0].tick();
    answer(*sync, 2, ok(kOrbitList));
    EXPECT_EQ(sync->projects(), (std::vector<Project>{kOrbit, kVega}));

    sync->startTimer();
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_FALSE(*timers[0].alive) << "starting again replaces the timer";
    EXPECT_TRUE(*timers[1].alive);
    answer(*sync, 3, ok(kAtlasList));

    // Destroying the sync destroys its timer; a late tick must send nothing, so the count stays at
    // 3.
    sync.reset();
    EXPECT_FALSE(*timers[1].alive);
    timers[1].tick();  // a tick that was already on its way finds the sync gone
    EXPECT_EQ(script.requests().size(), 3u);
}

// The typed key is trimmed before it is sent, and a successful test also replaces, saves and
// announces the list.
TEST_F(ProjectSyncTest, AConnectionTestWithATypedKeyReportsAndKeepsTheList) {
    setStoredKey(std::nullopt);
    auto sync = makeSync("https://a.example");
    // One clock step of 57.9 ms is reported as 57 ms, so the latency is cut down to whole
    // milliseconds.
    clockStep = microseconds(57'900);
    std::vector<ConnectionTestResult> reported;
    sync->testConnection("  typed-key \n", [&](const auto& result) { reported.push_back(result); });
    EXPECT_TRUE(sync->testingConnection());
    answer(*sync, 1, ok(kOrbitList));

    EXPECT_EQ(script.requests()[0].key, "typed-key");
    const ConnectionTestResult expected{true, "Connected · 2 projects · 57 ms", 57, 2};
    EXPECT_EQ(reported, std::vector<ConnectionTestResult>{expected});
    EXPECT_EQ(sync->lastConnectionTest(), expected);
    EXPECT_EQ(sync->projects(), (std::vector<Project>{kOrbit, kVega}));
    EXPECT_EQ(ProjectCache::load(cacheFile).value().projects,
              (std::vector<Project>{kOrbit, kVega}));
    EXPECT_EQ(announced.size(), 1u);
    // No key is stored, and a test with a typed key does not store it.
    EXPECT_FALSE(sync->hasAPIKey()) << "a typed key says nothing about the stored one";
}

TEST_F(ProjectSyncTest, AConnectionTestWithTheStoredKeyReportsFailuresWithTheirLatency) {
    auto sync = makeSync("https://a.example");
    // 400 µs would truncate to 0 ms; the report shows 1 ms instead.
    clockStep = microseconds(400);
    sync->testConnection(std::nullopt);
    answer(*sync, 1, ProjectListReply::answer(403, ""));
    EXPECT_EQ(script.requests()[0].key, "stored-key");
    EXPECT_EQ(sync->lastConnectionTest(),
              (ConnectionTestResult{
                  false, "API key rejected (HTTP 403). Check your key in Quorel web settings.", 1,
                  std::nullopt}))
        << "an answer within a millisecond is reported as 1 ms";
    EXPECT_TRUE(sync->hasAPIKey());
    EXPECT_EQ(sync->problem(), std::nullopt) << "a test leaves the status line alone";

    // An empty typed key with no stored key sends nothing and reports the missing key.
    setStoredKey(std::nullopt);
    sync->testConnection("");
    ASSERT_TRUE(owner.pumpUntil([&] { return !sync->testingConnection(); }, 5s));
    EXPECT_EQ(sync->lastConnectionTest()->message,
              "Add an API key in Settings to connect and upload recordings.");
    EXPECT_FALSE(sync->hasAPIKey());
    EXPECT_EQ(script.requests().size(), 1u);
}

// A test started for A finishes after the server changed back to B: its result is still reported,
// but B's list stays in memory and on disk.
TEST_F(ProjectSyncTest, AConnectionTestForAReplacedServerDoesNotReplaceTheList) {
    auto sync = makeSync("https://b.example");
    sync->refresh();
    answer(*sync, 1, ok(kOrbitList));
    sync->setServerURL("https://a.example");
    sync->testConnection(std::nullopt);
    ASSERT_TRUE(script.waitForRequests(2));
    sync->setServerURL("https://b.example");
    answer(*sync, 2, ok(kAtlasList));

    EXPECT_TRUE(sync->lastConnectionTest()->ok);
    EXPECT_EQ(sync->lastConnectionTest()->projectCount, 1);
    EXPECT_EQ(sync->cache().server, "https://b.example");
    EXPECT_EQ(sync->projects(), (std::vector<Project>{kOrbit, kVega}));
    EXPECT_EQ(ProjectCache::load(cacheFile).value().server, "https://b.example");
}

// A saved key is trimmed, clears the last test result, counts as a settings change and starts a
// refresh that uses the new key.
TEST_F(ProjectSyncTest, ASavedKeyIsTrimmedForgetsTheLastTestAndRefreshes) {
    auto sync = makeSync("https://a.example");
    sync->testConnection(std::nullopt);
    answer(*sync, 1, ok(kAtlasList));
    ASSERT_TRUE(sync->lastConnectionTest());

    std::optional<std::optional<std::string>> saved;
    sync->saveAPIKey(" new-key\n", [&](const auto& failure) { saved = failure; });
    ASSERT_TRUE(owner.pumpUntil([&] { return saved.has_value(); }, 5s));
    EXPECT_EQ(*saved, std::nullopt);
    EXPECT_EQ(keysStored, std::vector<std::string>{"new-key"});
    EXPECT_TRUE(sync->hasAPIKey());
    EXPECT_EQ(sync->lastConnectionTest(), std::nullopt);
    EXPECT_EQ(settingsChanges, 1);
    EXPECT_TRUE(sync->syncing());
    answer(*sync, 2, ok(kAtlasList));
    EXPECT_EQ(script.requests()[1].key, "new-key");

    saved.reset();
    // Blank text trims to an empty key, which removes the stored key; the refresh that follows
    // ends with the missing-key problem.
    sync->saveAPIKey("  ", [&](const auto& failure) { saved = failure; });
    ASSERT_TRUE(owner.pumpUntil([&] { return saved.has_value(); }, 5s));
    EXPECT_EQ(keysStored.back(), "");
    EXPECT_FALSE(sync->hasAPIKey());
    ASSERT_TRUE(owner.pumpUntil([&] { return !sync->syncing(); }, 5s));
    EXPECT_EQ(sync->problem(), std::optional<std::string>(ProjectFetch::kNoKey));
}

// The store always fails here: each message joins the store's reason (left out when empty) with
// what to check, and a removal leaves out the environment-variable hint. Nothing changes, nothing
// is refreshed and nothing is sent.
TEST_F(ProjectSyncTest, AKeyThatCannotBeStoredLeavesEverythingAsItWas) {
    keyStoreWorks = false;
    auto sync = makeSync("https://a.example");
    const struct {
        const char* key;
        std::optional<std::string> cause;
        const char* problem;
    } cases[] = {
        // The store's reason, then what to check.
        {"new-key", "The keyring is locked and could not be unlocked (Cannot prompt)",
         "Could not save the API key in the keyring; the previous key is unchanged. The keyring "
         "is locked and could not be unlocked (Cannot prompt). Is a keyring (GNOME Keyring or "
         "KWallet) running and unlocked? Or set QUOREL_API_KEY."},
        {"", "The keyring could not remove the API key.",
         "Could not remove the API key from the keyring. The keyring could not remove the API "
         "key. Is a keyring (GNOME Keyring or KWallet) running and unlocked?"},
        // A store that gave no reason.
        {"new-key", "",
         "Could not save the API key in the keyring; the previous key is unchanged. Is a keyring "
         "(GNOME Keyring or KWallet) running and unlocked? Or set QUOREL_API_KEY."},
    };
    for (const auto& c : cases) {
        keyStoreFailure = c.cause;
        std::optional<std::optional<std::string>> saved;
        sync->saveAPIKey(c.key, [&](const auto& failure) { saved = failure; });
        ASSERT_TRUE(owner.pumpUntil([&] { return saved.has_value(); }, 5s));
        EXPECT_EQ(*saved, std::optional<std::string>(c.problem));
        // The same failure text also becomes the status-line problem.
        EXPECT_EQ(sync->problem(), std::optional<std::string>(c.problem));
    }
    EXPECT_EQ(settingsChanges, 0);
    EXPECT_FALSE(sync->syncing());
    EXPECT_TRUE(script.requests().empty());
}

// A key counts as present only when the store holds a non-empty one.
TEST_F(ProjectSyncTest, KeyPresenceIsReadFromTheStore) {
    auto sync = makeSync("https://a.example");
    for (const std::optional<std::string>& key :
         {std::optional<std::string>("stored-key"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        setStoredKey(key);
        int updates = 0;
        // Callbacks are set again on each round so the third one counts into this round's fresh
        // counter.
        sync->setCallbacks({{}, {}, [&] { ++updates; }});
        sync->checkAPIKeyPresence();
        ASSERT_TRUE(owner.pumpUntil([&] { return updates > 0; }, 5s));
        EXPECT_EQ(sync->hasAPIKey(), key && !key->empty()) << key.value_or("(none)");
    }
}

// Destroying the sync must cancel the waiting request through its stop token rather than wait for
// an answer that never comes.
TEST_F(ProjectSyncTest, DestroyingTheSyncCancelsARequestInFlightAndDropsItsResult) {
    auto sync = makeSync("https://a.example");
    sync->refresh();
    ASSERT_TRUE(script.waitForRequests(1));
    const auto start = steady_clock::now();
    sync.reset();
    EXPECT_LT(steady_clock::now() - start, 2s);
    EXPECT_EQ(script.cancelled(), 1u);
    // The cancelled request's result is still queued on the owner thread; running it must announce
    // nothing.
    owner.pumpPending();  // the cancelled request's result finds the sync gone
    EXPECT_TRUE(announced.empty());
}

}  // namespace
}  // namespace quorel
