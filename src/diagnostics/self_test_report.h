#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/recording/recording_event.h"
#include "core/recording/recording_manifest.h"
#include "diagnostics/track_analysis.h"

namespace quorel {

// The verdict of a capture self test on a finished recording.
struct SelfTestReport {
    // The onset threshold the self test analyses its tracks with.
    static constexpr double onsetThresholdDb = -30.0;
    // Larger differences between the two tracks' lengths fail the test.
    static constexpr std::int64_t maxDurationDiffMs = 100;

    bool ok = true;
    std::vector<std::string> failures;
    std::string folder;
    std::string captureStatus;  // the manifest's status text
    std::string microphone;     // the first track's source device name, or "?"
    std::vector<TrackAnalysis> tracks;
    std::optional<std::int64_t> durationDiffMs;  // microphone - system, with both tracks analysed
    std::optional<std::int64_t> onsetOffsetMs;   // microphone - system, when both have an onset
    std::vector<RecordingEvent> events;

    // Analyses one track's file; how the self test reads a segment.
    using Analyzer =
        std::function<Expected<TrackAnalysis, WriterError>(const std::filesystem::path&)>;

    // TrackAnalysis::analyze at onsetThresholdDb.
    static Analyzer fileAnalyzer();

    // Judges a finished recording: the first segment of each track that has one is analysed
    // (tracks whose analysis fails are left out), then the failures are collected in this order:
    // "could not read both tracks" unless exactly two analyses; "status is <status>" unless
    // completed; with two analyses (the first the microphone's), "track durations differ by
    // <mic - system> ms" beyond maxDurationDiffMs, "microphone track is silent",
    // "system track is silent"; last "<n> gap/overflow/error event(s)".
    static SelfTestReport build(const RecordingManifest& manifest,
                                const std::filesystem::path& folder, const Analyzer& analyze);

    // Keys are the field names; the optional ones are left out when absent; events carry
    // "offsetMs", "type" and "details".
    nlohmann::json toJson() const;
    // toJson() pretty-printed with sorted keys.
    std::string text() const;
};

}  // namespace quorel
