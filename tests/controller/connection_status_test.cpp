/*
 * Checks how the connection line is worded and coloured from the last connection test, the current
 * sync problem, the cached project count and whether an API key is saved. Hand-built inputs go
 * through ConnectionStatus::text and tint, the sync time is formatted in the zone set through TZ,
 * and ConnectionStatus::from is fed a real project sync reading a cache file to show when a cached
 * count is used.
 */
#include "controller/connection_status.h"

#include <gtest/gtest.h>

#include "core/projects/project_cache.h"
#include "core/projects/project_fetch.h"
#include "core/projects/project_sync.h"
#include "scoped_env.h"
#include "support/pumped_main_loop.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

// 2026-03-02 14:05:30 UTC.
const Timestamp kFetched =
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 14h + 5min + 30s;

// Builds the inputs for one case. A fetch time is set only when a count is given, so the two
// always appear together.
ConnectionStatus::Inputs inputs(std::optional<ConnectionTestResult> test,
                                std::optional<std::string> problem,
                                std::optional<std::size_t> count, bool hasKey) {
    ConnectionStatus::Inputs in;
    in.lastTest = std::move(test);
    in.problem = std::move(problem);
    in.projectCount = count;
    if (count) in.fetchedAt = kFetched;
    in.hasAPIKey = hasKey;
    return in;
}

TEST(ConnectionStatusTest, FirstRuleThatAppliesGivesTextAndColour) {
    // UTC is forced and tzset rereads TZ, so the sync time prints as 14:05 on any machine.
    const testing::ScopedEnv utc("TZ", "UTC");
    tzset();
    const auto ok = ConnectionTestResult::connected(3, 120);
    const auto failed = ConnectionTestResult::failed("The server refused the API key.", 80);
    struct Case {
        const char* name;
        ConnectionStatus::Inputs in;
        std::string text;
        Tint tint;
    };
    // The cases follow precedence: a passed test beats a problem, a problem beats the project
    // count, and the count line shows only with no test and no problem.
    const Case cases[] = {
        {"fresh installation", inputs({}, {}, {}, false), "No API key saved", Tint::secondary},
        {"key saved, nothing fetched", inputs({}, {}, {}, true), "Key saved · not verified yet",
         Tint::secondary},
        {"one project", inputs({}, {}, 1, true), "1 project · synced 14:05", Tint::secondary},
        {"three projects", inputs({}, {}, 3, true), "3 projects · synced 14:05", Tint::secondary},
        {"no projects", inputs({}, {}, 0, true), "0 projects · synced 14:05", Tint::secondary},
        {"a problem wins over the list", inputs({}, "Server unreachable.", 3, true),
         "Server unreachable.", Tint::orange},
        {"a passed test wins over a problem", inputs(ok, "Server unreachable.", 3, true),
         ok.message, Tint::green},
        {"a failed test", inputs(failed, {}, 3, true), "The server refused the API key.",
         Tint::orange},
        // The settings hold the key field: the line points at it, not at "Settings".
        {"a test without a key",
         inputs(ConnectionTestResult::failed(ProjectFetch::kNoKey, 0), {}, {}, false),
         ConnectionStatus::kAddKeyAbove, Tint::orange},
        {"a sync without a key", inputs({}, ProjectFetch::kNoKey, {}, false),
         ConnectionStatus::kAddKeyAbove, Tint::orange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectionStatus::text(c.in), c.text);
        EXPECT_EQ(ConnectionStatus::tint(c.in), c.tint);
    }
}

TEST(ConnectionStatusTest, ShortTimeIsLocal) {
    // CET-1 is the POSIX form for one hour east of UTC with no daylight rule, so the fetch time
    // moves from 14:05 to 15:05.
    const testing::ScopedEnv zone("TZ", "CET-1");
    tzset();
    // Central European Time in March is an hour ahead of UTC.
    EXPECT_EQ(ConnectionStatus::shortTime(kFetched), "15:05");
    // TZ is set again in the same scope, and tzset must run after each change for formatting to
    // see it.
    const testing::ScopedEnv utc("TZ", "UTC");
    tzset();
    EXPECT_EQ(ConnectionStatus::shortTime(kFetched), "14:05");
}

// The cached list counts only when it came from the server configured now.
TEST(ConnectionStatusTest, CachedListCountsOnlyForTheCurrentServer) {
    testing::TestFolder folder;
    testing::PumpedMainLoop loop;
    // The cases treat the default API server as the one configured now.
    const std::string current(WebURLResolver::defaultAPIServer);
    struct Case {
        const char* name;
        std::string cachedServer;
        std::optional<Timestamp> fetchedAt;
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"current server", current, kFetched, 2},
        {"another server", "https://api.elsewhere.example", kFetched, std::nullopt},
        {"undated list", current, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.path() / "projects.json";
        // A falsy result from save means the list was written without error.
        ASSERT_FALSE(ProjectCache::save(
            {c.cachedServer, c.fetchedAt, {{"p1", "One", {}, {}}, {"p2", "Two", {}, {}}}}, file));
        ProjectSync::Config config;
        config.cacheFile = file;
        // The other arguments are null; the count comes from the cache file alone.
        ProjectSync sync(config, nullptr, loop, nullptr);
        const auto in = ConnectionStatus::from(sync);
        EXPECT_EQ(in.projectCount, c.count);
        // A count and its time go together: a list from another server or an undated one yields
        // neither.
        EXPECT_EQ(in.fetchedAt.has_value(), c.count.has_value());
    }
}

}  // namespace
}  // namespace quorel
