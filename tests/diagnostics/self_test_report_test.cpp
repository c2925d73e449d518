/*
 * Checks how a self-test report is built from a finished recording's manifest. Only the first
 * segment of each track is analysed, through an injected analyzer called with folder/segment
 * paths. The tests check the failures in their fixed order, the microphone-minus-system
 * differences in duration and onset, the status and events copied from the manifest, and the
 * sorted, pretty-printed JSON. The analyzer here is a lookup table that records every path it is
 * asked for. That lets a test see which files were read and make any file unreadable by leaving it
 * out.
 */
#include "diagnostics/self_test_report.h"

#include <gtest/gtest.h>

#include <map>

namespace quorel {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = "/rec/0190";

TrackAnalysis analysis(const std::string& file, std::int64_t durationMs, double peakDb,
                       std::optional<std::int64_t> onsetMs) {
    // Sample rate 48000, one channel, and an RMS 3 dB below the peak, so a peak of -6 shows as RMS
    // -9 in the JSON.
    return TrackAnalysis{file, 48000, 1, durationMs, peakDb, peakDb - 3, onsetMs};
}

Segment segment(const std::string& file) {
    Segment s;
    s.file = file;
    return s;
}

// A finished recording with a microphone and a system track holding the given segment files.
RecordingManifest manifest(CaptureStatus status, std::vector<std::string> micFiles,
                           std::vector<std::string> systemFiles,
                           std::vector<RecordingEvent::Kind> eventKinds = {}) {
    RecordingManifest m;
    m.captureStatus = status;
    // The microphone track carries the source device whose name becomes the report's "microphone".
    Track mic(Track::Kind::microphone, "microphone", {}, 48000, DeviceRef{"Desk Mic", "desk_mic"});
    Track system(Track::Kind::system, "system", {}, 48000, std::nullopt);
    for (const auto& file : micFiles) mic.segments.push_back(segment(file));
    for (const auto& file : systemFiles) system.segments.push_back(segment(file));
    m.tracks = {mic, system};
    std::int64_t offset = 0;
    // Events get offsets 100, 200, 300, ... in the order given.
    for (auto kind : eventKinds) m.events.push_back(RecordingEvent{offset += 100, kind, {}});
    return m;
}

// Analyses from a table of files; files not in it cannot be read.
struct TableAnalyzer {
    std::map<fs::path, TrackAnalysis> files;
    // Every requested path is appended here, including those the table lacks.
    std::vector<fs::path>* asked;
    Expected<TrackAnalysis, WriterError> operator()(const fs::path& path) const {
        asked->push_back(path);
        const auto found = files.find(path);
        // A path missing from the table reads as a failed open. The report then says the tracks
        // could not be read.
        if (found == files.end()) return WriterError::posix("open", ENOENT);
        return found->second;
    }
};

// Relative to the recording folder. `build` joins them to `kFolder`, so the table keys are
// `kFolder / file`.
const std::string mic0 = "microphone/000000.m4a", mic1 = "microphone/000001.m4a",
                  sys0 = "system/000000.m4a";
using Kind = RecordingEvent::Kind;

TEST(SelfTestReportTest, FailuresInTheirOrderAndTheTrackComparisons) {
    // Against `loudSystem`: durations 8000 - 8010 = -10 ms and onsets 510 - 500 = 10 ms.
    const auto loudMic = analysis("000000.m4a", 8000, -20, 510);
    const auto loudSystem = analysis("000000.m4a", 8010, -18, 500);
    // Expected order of failures: unreadable tracks or the duration gap, then a silent microphone,
    // a silent system track, an interrupted status, and the count of trouble events.
    const struct Case {
        std::string name;
        RecordingManifest manifest;
        std::map<fs::path, TrackAnalysis> files;
        std::vector<std::string> failures;
        std::optional<std::int64_t> durationDiffMs;
        std::optional<std::int64_t> onsetOffsetMs;
    } cases[] = {
        {"healthy",
         manifest(CaptureStatus::completed, {mic0}, {sys0}, {Kind::started, Kind::stopped}),
         {{kFolder / mic0, loudMic}, {kFolder / sys0, loudSystem}},
         {},
         -10,
         10},
        {"system track without segments",
         manifest(CaptureStatus::completed, {mic0}, {}),
         {{kFolder / mic0, loudMic}},
         {"could not read both tracks"},
         std::nullopt,
         std::nullopt},
        {"unreadable system segment",
         manifest(CaptureStatus::completed, {mic0}, {sys0}),
         {{kFolder / mic0, loudMic}},
         {"could not read both tracks"},
         std::nullopt,
         std::nullopt},
        {"interrupted with trouble events",
         manifest(CaptureStatus::interrupted, {mic0}, {sys0},
                  {Kind::started, Kind::gap, Kind::deviceChanged, Kind::overflow,
                   Kind::captureError, Kind::stopped}),
         {{kFolder / mic0, loudMic}, {kFolder / sys0, loudSystem}},
         {"status is interrupted", "3 gap/overflow/error event(s)"},
         -10,
         10},
        {"microphone longer",
         manifest(CaptureStatus::completed, {mic0}, {sys0}),
         {{kFolder / mic0, analysis("000000.m4a", 8150, -20, 500)}, {kFolder / sys0, loudSystem}},
         {"track durations differ by 140 ms"},
         140,
         0},
        {"microphone shorter, exactly at the limit is fine",
         manifest(CaptureStatus::completed, {mic0}, {sys0}),
         {{kFolder / mic0, analysis("000000.m4a", 7910, -20, 500)}, {kFolder / sys0, loudSystem}},
         {},
         -100,
         0},
        {"microphone shorter",
         manifest(CaptureStatus::completed, {mic0}, {sys0}),
         {{kFolder / mic0, analysis("000000.m4a", 7909, -20, 500)}, {kFolder / sys0, loudSystem}},
         {"track durations differ by -101 ms"},
         -101,
         0},
        {"nothing played",
         manifest(CaptureStatus::completed, {mic0}, {sys0}),
         {{kFolder / mic0, loudMic},
          {kFolder / sys0, analysis("000000.m4a", 8010, -120, std::nullopt)}},
         {"system track is silent"},
         -10,
         std::nullopt},
        {"everything wrong at once",
         manifest(CaptureStatus::completed, {mic0}, {sys0}, {Kind::gap}),
         {{kFolder / mic0, analysis("000000.m4a", 3000, -120, std::nullopt)},
          {kFolder / sys0, analysis("000000.m4a", 8000, -120, std::nullopt)}},
         {"track durations differ by -5000 ms", "microphone track is silent",
          "system track is silent", "1 gap/overflow/error event(s)"},
         -5000,
         std::nullopt},
        {"no tracks at all",
         manifest(CaptureStatus::interrupted, {}, {}),
         {},
         {"could not read both tracks", "status is interrupted"},
         std::nullopt,
         std::nullopt},
    };
    // Each case gets its own `asked` list, which only the segment test checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> asked;
        const auto report =
            SelfTestReport::build(c.manifest, kFolder, TableAnalyzer{c.files, &asked});
        // Gap, overflow and capture-error events count as trouble, while device changes, starts
        // and stops do not. That is why six events give "3 gap/overflow/error event(s)".
        EXPECT_EQ(report.failures, c.failures);
        // A duration gap of exactly ±100 ms passes; 140 and -101 fail. A track with peak -120 dB
        // and no onset is reported silent, and then there is no onset offset.
        EXPECT_EQ(report.ok, c.failures.empty());
        EXPECT_EQ(report.durationDiffMs, c.durationDiffMs);
        EXPECT_EQ(report.onsetOffsetMs, c.onsetOffsetMs);
        // The status is copied as its string even when it is also reported as a failure.
        EXPECT_EQ(report.captureStatus, std::string(toString(c.manifest.captureStatus)));
        EXPECT_EQ(report.events, c.manifest.events);
    }
}

// The second segments are not in the table, so asking for one would be recorded and read as a
// failure.
TEST(SelfTestReportTest, OnlyTheFirstSegmentOfEachTrackIsAnalysed) {
    std::vector<fs::path> asked;
    const auto report = SelfTestReport::build(
        manifest(CaptureStatus::completed, {mic0, mic1}, {sys0, "system/000001.m4a"}), kFolder,
        TableAnalyzer{{{kFolder / mic0, analysis("000000.m4a", 30000, -20, 5)},
                       {kFolder / sys0, analysis("000000.m4a", 30000, -20, 5)}},
                      &asked});
    EXPECT_EQ(asked, (std::vector<fs::path>{kFolder / mic0, kFolder / sys0}));
    EXPECT_TRUE(report.ok);
    // Taken from the microphone track's source device.
    EXPECT_EQ(report.microphone, "Desk Mic");
}

TEST(SelfTestReportTest, PrettyJsonWithSortedKeysAndOptionalFieldsLeftOut) {
    RecordingManifest recording = manifest(CaptureStatus::completed, {mic0}, {});
    // Without a source device the microphone shows as "?".
    recording.tracks.front().sourceDevice.reset();
    recording.events = {RecordingEvent{0, Kind::started, {{"source", "manual"}}},
                        RecordingEvent{2000, Kind::stopped, {{"reason", "user"}}}};
    std::vector<fs::path> asked;
    // The system track has no segments, so only the microphone's analysis appears and the report
    // fails.
    const auto report = SelfTestReport::build(
        recording, kFolder,
        TableAnalyzer{{{kFolder / mic0, analysis("000000.m4a", 2000, -6, std::nullopt)}}, &asked});
    // Keys are sorted at every level and indented by two spaces. `durationDiffMs`, `onsetOffsetMs`
    // and a missing `firstOnsetMs` are left out, not written as null. `sampleRate` prints as a
    // double.
    EXPECT_EQ(report.text(), R"({
  "captureStatus": "completed",
  "events": [
    {
      "details": {
        "source": "manual"
      },
      "offsetMs": 0,
      "type": "started"
    },
    {
      "details": {
        "reason": "user"
      },
      "offsetMs": 2000,
      "type": "stopped"
    }
  ],
  "failures": [
    "could not read both tracks"
  ],
  "folder": "/rec/0190",
  "microphone": "?",
  "ok": false,
  "tracks": [
    {
      "channels": 1,
      "durationMs": 2000,
      "file": "000000.m4a",
      "peakDb": -6.0,
      "rmsDb": -9.0,
      "sampleRate": 48000.0
    }
  ]
})");
}

}  // namespace
}  // namespace quorel
