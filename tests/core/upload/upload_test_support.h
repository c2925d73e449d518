/*
 * Shared builders for the upload tests: fixed timestamps, manifests with a microphone and a system
 * track of chosen segment counts, and receipt entries, so each test can describe a state in a line
 * or two.
 */
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/recording/recording_manifest.h"
#include "core/upload/upload_state.h"
#include "core/util/iso_date.h"

namespace quorel::testing {

// A fixed instant written as "2026-12-11T20:11:55Z".
inline Timestamp at(const char* text) {
    return *IsoDate::parseSeconds(text);
}

// The fixed "now" of the planner tests.
inline const Timestamp kNow = at("2026-12-11T20:00:00Z");

// Adds a fractional number of seconds, rounded to the nearest microsecond: 1.5 adds 1,500,000
// microseconds.
inline Timestamp secondsAfter(Timestamp t, double seconds) {
    return t +
           std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

inline Segment segmentRecord(Track::Kind kind, int sequence) {
    char name[32];
    // The name is the track kind's text followed by the sequence padded to six digits; sequence 7
    // gives "/000007.m4a" after that text.
    std::snprintf(name, sizeof name, "/%06d.m4a", sequence);
    // Every number is derived from the sequence so that segments differ. The 64-character text
    // repeats one letter, cycling through six, so sequence 7 gives 64 'b's.
    return Segment{sequence,
                   std::string(Track::toString(kind)) + name,
                   sequence * 1'440'000LL,
                   1'440'000,
                   sequence * 30'000LL,
                   30'000,
                   245'000 + sequence,
                   std::string(64, static_cast<char>('a' + sequence % 6))};
}

inline Track trackWith(Track::Kind kind, int segments) {
    Track track(kind, std::string(Track::toString(kind)), AudioFormat::aac(1, 48000, 96000), 48000,
                std::nullopt);
    for (int i = 0; i < segments; ++i) track.segments.push_back(segmentRecord(kind, i));
    return track;
}

// A finished recording with a microphone and a system track of the given segment counts.
inline RecordingManifest manifestWith(int microphoneSegments, int systemSegments,
                                      CaptureStatus status = CaptureStatus::completed) {
    // The microphone track is listed before the system track; the summary tests rely on this order
    // when they check which failure's text wins.
    RecordingManifest manifest("01a262a7-1a3b-7abc-8def-0123456789ab", "Weekly sync",
                               at("2026-12-11T19:00:00Z"), MonotonicStart{},
                               {trackWith(Track::Kind::microphone, microphoneSegments),
                                trackWith(Track::Kind::system, systemSegments)});
    manifest.captureStatus = status;
    return manifest;
}

// Builds a receipt entry. The optional arguments follow the entry's field order, so a test passes
// only as many as it needs.
inline UploadState::Item item(UploadState::Status status, int attempts,
                              std::optional<std::string> lastError = std::nullopt,
                              std::optional<Timestamp> nextAttemptAt = std::nullopt,
                              std::optional<Timestamp> serverDirectedUntil = std::nullopt) {
    return UploadState::Item{status, attempts, std::move(lastError), nextAttemptAt,
                             serverDirectedUntil};
}

inline constexpr const char* kServer = "https://archive.example/api";

}  // namespace quorel::testing
