/*
 * Turns the voice event log into one summary row per trial scenario and renders the rows as a
 * Markdown table. compute maps each id to its scenario and files every event under its effective
 * scenario in a name-ordered map. It then hands each group to summarise, which counts attempts,
 * misses and false actions and takes latency percentiles through percentile on a sorted list.
 * markdown only formats what compute returned.
 */
#include "core/voice/trial_summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace quorel {

namespace {

using Kind = VoiceEvent::Kind;

// The scenario an event is counted under.
std::optional<std::string> effectiveScenario(
    const VoiceEvent& event,
    const std::unordered_map<std::string, std::optional<std::string>>& scenarioById) {
    // A wrong-action event follows the event it marks, so a note added by hand without a scenario
    // is still counted with the command it judges. When the marked id is not in the log, the event
    // keeps its own scenario.
    if (event.kind == Kind::wrongAction && event.marksEventId) {
        if (auto marked = scenarioById.find(*event.marksEventId); marked != scenarioById.end()) {
            // This may be absent, and then the event is left out of every group.
            return marked->second;
        }
    }
    return event.scenario;
}

std::int64_t count(const std::vector<const VoiceEvent*>& events, Kind kind,
                   std::optional<std::string_view> action) {
    return std::count_if(events.begin(), events.end(), [&](const VoiceEvent* event) {
        // An event without an action never matches a given action; with no action given, every
        // event of the kind counts.
        return event->kind == kind && (!action || event->action == *action);
    });
}

TrialSummary summarise(const std::string& scenario, const std::vector<const VoiceEvent*>& group) {
    TrialSummary summary;
    summary.scenario = scenario;
    summary.falseStarts = count(group, Kind::wrongAction, "start");
    summary.falseStops = count(group, Kind::wrongAction, "stop");
    summary.misses = count(group, Kind::missed, std::nullopt);
    // False starts are taken off because a wrong start was not a real attempt, and missed starts
    // are added because they were spoken but never logged as commands. For example, 5 start
    // commands, 1 false start and 2 missed starts give 6 attempts.
    summary.startAttempts = count(group, Kind::command, "start") - summary.falseStarts +
                            count(group, Kind::missed, "start");
    summary.stopAttempts = count(group, Kind::command, "stop") - summary.falseStops +
                           count(group, Kind::missed, "stop");

    // A command marked wrong did not do what was asked, so its latency says nothing about how
    // fast commands are carried out.
    std::set<std::string> marked;
    for (const VoiceEvent* event : group) {
        // Any event that marks an id excludes that command, whatever the marking event's own kind.
        if (event->marksEventId) marked.insert(*event->marksEventId);
    }
    std::vector<std::int64_t> latencies;
    for (const VoiceEvent* event : group) {
        if (event->kind != Kind::command || !event->latencyMs) continue;
        if (event->action != "start" && event->action != "stop") continue;
        if (marked.contains(event->id)) continue;
        latencies.push_back(*event->latencyMs);
    }
    std::sort(latencies.begin(), latencies.end());
    summary.latencyMedianMs = TrialSummary::percentile(latencies, 0.5);
    summary.latencyP95Ms = TrialSummary::percentile(latencies, 0.95);
    return summary;
}

std::string latencyText(const std::optional<std::int64_t>& milliseconds) {
    return milliseconds ? std::to_string(*milliseconds) + " ms" : "\u2013";
}

}  // namespace

std::vector<TrialSummary> TrialSummary::compute(const std::vector<VoiceEvent>& events) {
    std::unordered_map<std::string, std::optional<std::string>> scenarioById;
    // Each id maps to the scenario of the last event carrying it, so a duplicated id takes the
    // later line's scenario.
    for (const VoiceEvent& event : events) scenarioById.insert_or_assign(event.id, event.scenario);

    // std::string compares bytewise, which for UTF-8 is code-point order.
    std::map<std::string, std::vector<const VoiceEvent*>> groups;
    for (const VoiceEvent& event : events) {
        if (auto scenario = effectiveScenario(event, scenarioById)) {
            groups[*scenario].push_back(&event);
        }
    }
    std::vector<TrialSummary> summaries;
    summaries.reserve(groups.size());
    for (const auto& [scenario, group] : groups) summaries.push_back(summarise(scenario, group));
    return summaries;
}

std::string TrialSummary::markdown(const std::vector<TrialSummary>& summaries) {
    std::string text =
        "| Scenario | Start attempts | Stop attempts | Missed | False starts | False stops | "
        "Latency median | Latency p95 |\n"
        "| --- | --- | --- | --- | --- | --- | --- | --- |";
    for (const TrialSummary& summary : summaries) {
        text += "\n| " + summary.scenario + " | " + std::to_string(summary.startAttempts) + " | " +
                std::to_string(summary.stopAttempts) + " | " + std::to_string(summary.misses) +
                " | " + std::to_string(summary.falseStarts) + " | " +
                std::to_string(summary.falseStops) + " | " + latencyText(summary.latencyMedianMs) +
                " | " + latencyText(summary.latencyP95Ms) + " |";
    }
    return text;
}

std::optional<std::int64_t> TrialSummary::percentile(std::span<const std::int64_t> ascending,
                                                     double p) {
    if (ascending.empty()) return std::nullopt;
    const auto n = static_cast<std::int64_t>(ascending.size());
    // Example: with 4 latencies, p 0.95 gives rank ⌈3.8⌉ = 4, the largest value, and p 0.5 gives
    // rank 2; the clamp keeps p 0 at rank 1 and p above 1 at rank n.
    const auto rank = std::clamp(static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * p)),
                                 std::int64_t{1}, n);
    return ascending[static_cast<std::size_t>(rank - 1)];
}

}  // namespace quorel
