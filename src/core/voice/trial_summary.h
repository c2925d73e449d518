#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/voice/voice_event.h"

namespace quorel {

// What one trial scenario of the voice event log amounts to: how many starts and stops were
// really attempted, how many were missed or wrong, and how long commands took from the end of the
// utterance to their outcome.
struct TrialSummary {
    std::string scenario;
    // Command starts − false starts + missed starts.
    std::int64_t startAttempts = 0;
    // Command stops − false stops + missed stops.
    std::int64_t stopAttempts = 0;
    // Missed events, whatever their action.
    std::int64_t misses = 0;
    // Wrong-action events with action "start", resp. "stop".
    std::int64_t falseStarts = 0;
    std::int64_t falseStops = 0;
    // Percentiles 50 and 95 of the latencies of the start and stop commands that were not marked
    // wrong; absent without latencies.
    std::optional<std::int64_t> latencyMedianMs;
    std::optional<std::int64_t> latencyP95Ms;

    // One summary per scenario, sorted by name (code-point order). An event belongs to its own
    // scenario, except a wrong-action event that marks an event of the log, which belongs to the
    // scenario of the event it marks (and to none when that has none). Events without a scenario
    // are left out; listener state events and other actions than start and stop count nowhere.
    static std::vector<TrialSummary> compute(const std::vector<VoiceEvent>& events);

    // A Markdown table: a heading line, a separator line and one line per summary, joined by
    // line feeds without one after the last. Absent latencies are shown as an en dash.
    static std::string markdown(const std::vector<TrialSummary>& summaries);

    // Nearest rank percentile of an ascending list: the value at rank ⌈n × p⌉ (1-based, kept
    // within 1 … n); absent for an empty list.
    static std::optional<std::int64_t> percentile(std::span<const std::int64_t> ascending,
                                                  double p);

    bool operator==(const TrialSummary&) const = default;
};

}  // namespace quorel
