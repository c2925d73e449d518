/*
 * Checks how TrialSummary turns a trial's voice events into one row per scenario. Each row counts
 * start and stop attempts, misses, and false starts and stops, and takes a nearest-rank median and
 * 95th percentile of the command latencies. It also tests percentile on its own and the Markdown
 * table that markdown builds from rows. The helpers event and row build inputs with chosen ids and
 * expected rows with their fields in table order.
 */
#include "core/voice/trial_summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel {
namespace {

using Kind = VoiceEvent::Kind;

// Events with fixed ids, so that wrong-action events can name them.
VoiceEvent event(const std::string& id, Kind kind, std::optional<std::string> action,
                 std::optional<std::string> scenario, std::optional<std::int64_t> latency = {},
                 std::optional<std::string> marks = {}) {
    // make supplies the kind; the id and the other fields are then overwritten so that a
    // wrong-action event can mark an id the test chose.
    VoiceEvent result = VoiceEvent::make(kind);
    result.id = id;
    result.action = std::move(action);
    result.scenario = std::move(scenario);
    result.latencyMs = latency;
    result.marksEventId = std::move(marks);
    return result;
}

TrialSummary row(std::string scenario, std::int64_t starts, std::int64_t stops, std::int64_t misses,
                 std::int64_t falseStarts, std::int64_t falseStops,
                 std::optional<std::int64_t> median, std::optional<std::int64_t> p95) {
    return {std::move(scenario), starts, stops, misses, falseStarts, falseStops, median, p95};
}

// The expectations fit a rank of p × n rounded up and held within 1..n. For four values, 0.5 gives
// rank 2 (20), 0.95 gives 3.8 → 4 (40), 0.0 is raised to rank 1 (10) and 1.5 is lowered to 4. An
// empty list gives no value.
TEST(TrialSummary, PercentileTakesTheNearestRank) {
    const std::vector<std::int64_t> four = {10, 20, 30, 40};
    EXPECT_EQ(TrialSummary::percentile(four, 0.5), 20);
    EXPECT_EQ(TrialSummary::percentile(four, 0.95), 40);
    EXPECT_EQ(TrialSummary::percentile(four, 0.0), 10);
    EXPECT_EQ(TrialSummary::percentile(four, 1.5), 40);
    const std::vector<std::int64_t> one = {700};
    EXPECT_EQ(TrialSummary::percentile(one, 0.5), 700);
    EXPECT_EQ(TrialSummary::percentile(one, 0.95), 700);
    EXPECT_EQ(TrialSummary::percentile({}, 0.5), std::nullopt);
    // 20 × 0.95 is rank 19, not 20.
    std::vector<std::int64_t> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(i);
    EXPECT_EQ(TrialSummary::percentile(twenty, 0.95), 19);
    EXPECT_EQ(TrialSummary::percentile(twenty, 0.5), 10);
}

// A command marked by a wrong action still counts as an attempt but loses its latency. A wrong
// action without a known mark subtracts one attempt of its own action. Assign, ignore and choose
// commands count as no attempt, yet a missed assign is still a miss. Stop latencies join start
// latencies: b holds 100, 200 and 300, so rank 2 gives a median of 200 and rank 3 gives a p95 of
// 300. Names sort byte-wise, so Z precedes a.
TEST(TrialSummary, CountsAttemptsMissesAndFalseActionsPerScenario) {
    struct Case {
        std::string name;
        std::vector<VoiceEvent> events;
        std::vector<TrialSummary> expected;
    };
    const std::vector<Case> cases = {
        {"nothing with a scenario",
         {event("l", Kind::listenerState, {}, {}), event("c", Kind::command, "start", {}, 900)},
         {}},
        {"a wrong start marks the slow command, whose latency no longer counts",
         {event("c1", Kind::command, "start", "quiet", 800),
          event("c2", Kind::command, "start", "quiet", 1200),
          event("m1", Kind::missed, "start", "quiet"),
          event("w1", Kind::wrongAction, "start", "quiet", {}, "c2")},
         {row("quiet", 2, 0, 1, 1, 0, 800, 800)}},
        {"stops, a missed assign and actions that count nowhere",
         {event("s1", Kind::command, "stop", "noisy", 400),
          event("s2", Kind::command, "stop", "noisy", 600),
          event("s3", Kind::command, "stop", "noisy"),
          event("w", Kind::wrongAction, "stop", "noisy", {}, "s3"),
          event("m1", Kind::missed, "stop", "noisy"), event("m2", Kind::missed, "assign", "noisy"),
          event("a", Kind::command, "assign", "noisy", 100),
          event("i", Kind::command, "ignore", "noisy", 50),
          event("ch", Kind::command, "choose", "noisy", 60),
          event("l", Kind::listenerState, {}, "noisy")},
         {row("noisy", 0, 3, 2, 0, 1, 400, 600)}},
        {"a wrong action counts under the scenario of the command it marks",
         {event("c", Kind::command, "start", "b", 500),
          event("w", Kind::wrongAction, "start", "a", {}, "c")},
         {row("b", 0, 0, 0, 1, 0, std::nullopt, std::nullopt)}},
        {"a wrong action marking an unknown or no event keeps its own scenario",
         {event("w1", Kind::wrongAction, "stop", "a", {}, "gone"),
          event("w2", Kind::wrongAction, "start", "a")},
         {row("a", -1, -1, 0, 1, 1, std::nullopt, std::nullopt)}},
        {"a wrong action marking an event without a scenario is dropped",
         {event("c", Kind::command, "start", {}, 500),
          event("w", Kind::wrongAction, "start", "a", {}, "c")},
         {}},
        {"scenarios in name order, each with its own latencies",
         {event("b1", Kind::command, "start", "b", 300), event("a1", Kind::command, "stop", "a"),
          event("b2", Kind::command, "stop", "b", 100),
          event("b3", Kind::command, "start", "b", 200),
          event("c1", Kind::command, "start", "Z", 10)},
         {row("Z", 1, 0, 0, 0, 0, 10, 10), row("a", 0, 1, 0, 0, 0, std::nullopt, std::nullopt),
          row("b", 2, 1, 0, 0, 0, 200, 300)}},
    };
    // Streaming the case name labels whichever comparison fails.
    for (const auto& c : cases) {
        EXPECT_EQ(TrialSummary::compute(c.events), c.expected) << c.name;
    }
}

TEST(TrialSummary, MarkdownHasAHeadingAndOneLinePerScenario) {
    const std::string heading =
        "| Scenario | Start attempts | Stop attempts | Missed | False starts | False stops | "
        "Latency median | Latency p95 |\n"
        "| --- | --- | --- | --- | --- | --- | --- | --- |";
    // With no rows the table is only the heading, with no trailing line break; a missing latency
    // is shown as an en dash.
    EXPECT_EQ(TrialSummary::markdown({}), heading);
    EXPECT_EQ(TrialSummary::markdown({row("quiet", 2, 0, 1, 1, 0, 800, 1250),
                                      row("hall", -1, 3, 0, 0, 2, std::nullopt, std::nullopt)}),
              heading +
                  "\n| quiet | 2 | 0 | 1 | 1 | 0 | 800 ms | 1250 ms |"
                  "\n| hall | -1 | 3 | 0 | 0 | 2 | \u2013 | \u2013 |");
}

}  // namespace
}  // namespace quorel
