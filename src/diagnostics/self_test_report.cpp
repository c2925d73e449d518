/*
 * Judges a finished recording from its manifest. Each track's first segment file is analysed
 * through an Analyzer, which is TrackAnalysis::analyze in fileAnalyzer and can be any function in
 * tests. build fills the report and its failure list. toJson and text render the report for
 * printing.
 */
#include "diagnostics/self_test_report.h"

#include <algorithm>
#include <cstdlib>

namespace quorel {

SelfTestReport::Analyzer SelfTestReport::fileAnalyzer() {
    return [](const std::filesystem::path& path) {
        // -30 dBFS is an amplitude of about 0.0316.
        return TrackAnalysis::analyze(path, onsetThresholdDb);
    };
}

SelfTestReport SelfTestReport::build(const RecordingManifest& manifest,
                                     const std::filesystem::path& folder, const Analyzer& analyze) {
    SelfTestReport report;
    report.folder = folder.string();
    report.captureStatus = std::string(toString(manifest.captureStatus));
    // "?" when there are no tracks or the first track names no device.
    report.microphone = "?";
    if (!manifest.tracks.empty() && manifest.tracks.front().sourceDevice) {
        report.microphone = manifest.tracks.front().sourceDevice->name;
    }
    report.events = manifest.events;

    for (const Track& track : manifest.tracks) {
        // Only the first segment of each track is read; tracks with none are skipped.
        if (track.segments.empty()) continue;
        auto analysis = analyze(folder / track.segments.front().file);
        // A failed analysis is dropped here and shows up only as "could not read both tracks".
        if (analysis) report.tracks.push_back(std::move(analysis.value()));
    }

    auto& failures = report.failures;
    if (report.tracks.size() != 2) failures.push_back("could not read both tracks");
    if (manifest.captureStatus != CaptureStatus::completed) {
        failures.push_back("status is " + report.captureStatus);
    }
    if (report.tracks.size() == 2) {
        // Taken by position among the analyses: the first is treated as the microphone.
        const TrackAnalysis& mic = report.tracks[0];
        const TrackAnalysis& system = report.tracks[1];
        // For example, 8010 - 7900 = 110 ms, which fails; a difference of exactly 100 passes.
        report.durationDiffMs = mic.durationMs - system.durationMs;
        if (mic.firstOnsetMs && system.firstOnsetMs)
            report.onsetOffsetMs = *mic.firstOnsetMs - *system.firstOnsetMs;
        if (std::llabs(*report.durationDiffMs) > maxDurationDiffMs) {
            failures.push_back("track durations differ by " +
                               std::to_string(*report.durationDiffMs) + " ms");
        }
        // At or below -120 dBFS, which is all levelDb yields for a peak of 1e-6 or less.
        if (mic.peakDb <= TrackAnalysis::silenceDb)
            failures.push_back("microphone track is silent");
        if (system.peakDb <= TrackAnalysis::silenceDb) failures.push_back("system track is silent");
    }
    // Only gap, overflow and capture-error events count; other kinds are reported but never fail
    // the test.
    const auto troubles =
        std::count_if(manifest.events.begin(), manifest.events.end(), [](const RecordingEvent& e) {
            return e.type == RecordingEvent::Kind::gap ||
                   e.type == RecordingEvent::Kind::overflow ||
                   e.type == RecordingEvent::Kind::captureError;
        });
    if (troubles > 0) failures.push_back(std::to_string(troubles) + " gap/overflow/error event(s)");
    // ok is true only when no check added a failure.
    report.ok = failures.empty();
    return report;
}

nlohmann::json SelfTestReport::toJson() const {
    nlohmann::json trackList = nlohmann::json::array();
    for (const auto& track : tracks) trackList.push_back(track.toJson());
    nlohmann::json eventList = nlohmann::json::array();
    for (const auto& event : events) {
        eventList.push_back({{"offsetMs", event.offsetMs},
                             {"type", RecordingEvent::toString(event.type)},
                             {"details", event.details}});
    }
    nlohmann::json json = {{"ok", ok},
                           {"failures", failures},
                           {"folder", folder},
                           {"captureStatus", captureStatus},
                           {"microphone", microphone},
                           {"tracks", std::move(trackList)},
                           {"events", std::move(eventList)}};
    // The optional keys are written only when set.
    if (durationDiffMs) json["durationDiffMs"] = *durationDiffMs;
    if (onsetOffsetMs) json["onsetOffsetMs"] = *onsetOffsetMs;
    return json;
}

std::string SelfTestReport::text() const {
    // Indented by two spaces.
    return toJson().dump(2);
}

}  // namespace quorel
