/*
 * Calls TrialReport::run directly with an optional log path and an optional data home, capturing
 * what it writes to its output and error streams. A good run prints a Markdown table with one row
 * per scenario and returns 0; a missing log gives just the heading. Failures print one
 * "trial-report:" line to the error stream, leave the output empty and return 2.
 */
#include "app/trial_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;

// The heading is printed even when the table has no rows.
const std::string kHeading =
    "| Scenario | Start attempts | Stop attempts | Missed | False starts | False stops | "
    "Latency median | Latency p95 |\n"
    "| --- | --- | --- | --- | --- | --- | --- | --- |\n";

// Builds one JSONL event line; `more` must begin with a comma, since it is appended after the kind
// field.
std::string line(const std::string& id, const std::string& kind, const std::string& more) {
    return R"({"at":"2026-03-05T09:14:07Z","id":")" + id + R"(","kind":")" + kind + "\"" + more +
           "}\n";
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Gathers the status and both captured streams so each test checks all three.
Result report(std::optional<std::string> path, const std::optional<fs::path>& dataHome) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = TrialReport::run(TrialReportArgument{std::move(path)}, dataHome, out, err);
    return {status, out.str(), err.str()};
}

TEST(TrialReport, PrintsTheTableOfTheGivenLog) {
    testing::TestFolder folder;
    const fs::path log = folder / "some.jsonl";
    testing::writeFile(
        log,
        line("l", "listener_state", R"(,"listener_state":"listening")") +
            line("c0", "command", R"(,"action":"start","latency_ms":300)") +
            line("c1", "command", R"(,"action":"start","latency_ms":800,"scenario":"quiet")") +
            "{broken\n" + line("u", "unknown", R"(,"scenario":"quiet")") +
            line("c2", "command", R"(,"action":"start","latency_ms":1200,"scenario":"quiet")") +
            line("m", "missed", R"(,"action":"start","scenario":"quiet")") +
            line("w", "wrong_action", R"(,"action":"start","marks_event_id":"c2")"));
    // c0 has no scenario and appears in no row; the broken line, the listener state and the
    // unknown kind add nothing. Both latency columns read 800 ms although c2, which the
    // wrong_action line marks, took 1200 ms.
    const auto result = report(log.string(), std::nullopt);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, kHeading + "| quiet | 2 | 0 | 1 | 1 | 0 | 800 ms | 800 ms |\n");
}

TEST(TrialReport, ReadsTheDefaultLogWithoutAPath) {
    testing::TestFolder folder;
    // Without a path, the log is read from Quorel/Voice/voice-events.jsonl under the data home.
    testing::writeFile(folder / "Quorel" / "Voice" / "voice-events.jsonl",
                       line("c", "command", R"(,"action":"stop","scenario":"hall")"));
    const auto result = report(std::nullopt, folder.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // A command without latency_ms leaves both latency cells as an en dash.
    EXPECT_EQ(result.out, kHeading + "| hall | 0 | 1 | 0 | 0 | 0 | \u2013 | \u2013 |\n");
}

TEST(TrialReport, AMissingLogIsAnEmptyTable) {
    testing::TestFolder folder;
    // A missing log is empty whether it is named by path or found under a data home.
    for (const auto& [path, dataHome] :
         {std::pair{std::optional<std::string>((folder / "none.jsonl").string()),
                    std::optional<fs::path>()},
          std::pair{std::optional<std::string>(), std::optional<fs::path>(folder.path())}}) {
        const auto result = report(path, dataHome);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, kHeading);
    }
}

TEST(TrialReport, FailuresSayWhatWithStatus2) {
    testing::TestFolder folder;
    // Neither a path nor a data home leaves no log to read.
    const auto noHome = report(std::nullopt, std::nullopt);
    EXPECT_EQ(noHome.status, 2);
    EXPECT_EQ(noHome.out, "");
    EXPECT_EQ(noHome.err, "trial-report: no log\n");

    // Passing a folder as the log makes the read fail, and the message carries the system's error
    // text.
    const auto unreadable = report(folder.path().string(), std::nullopt);
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.out, "");
    EXPECT_EQ(unreadable.err,
              "trial-report: " + folder.path().string() + ": read failed: Is a directory\n");
}

}  // namespace
}  // namespace quorel
