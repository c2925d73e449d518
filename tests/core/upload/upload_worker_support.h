/*
 * Helpers shared by the upload worker tests. makeRecording writes a finished recording to disk:
 * two tracks, each with segment files of known bytes, listed in a manifest whose sizes and
 * checksums match those files. Reports gathers everything the worker's callbacks deliver. Each
 * callback, and every read a test makes through locked, takes the one mutex, so the worker can
 * report while a test polls. Because the callbacks capture this, a Reports must outlive any worker
 * built from them.
 */
#pragma once

// What the upload worker's tests share: recordings on disk and a collector of the worker's reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/manifest_store.h"
#include "core/upload/upload_worker.h"
#include "core/util/sha256.h"
#include "test_folder.h"

namespace quorel::testing {

// A finished recording with two segments per track. The server checks sizes and checksums, not
// audio, so the segment files hold arbitrary bytes.
inline std::string makeRecording(const std::filesystem::path& root, const std::string& id,
                                 int segmentsPerTrack = 2) {
    // The recording lives in root/id, the same folder the worker is configured to scan.
    const auto folder = root / id;
    RecordingManifest manifest(
        id, "Test " + id, nowTimestamp(), MonotonicStart(1, true, 0),
        {Track(Track::Kind::microphone, "microphone", AudioFormat::aac(1, 48000, 96000), 48000,
               DeviceRef{"Mic", "mic"}),
         Track(Track::Kind::system, "system", AudioFormat::aac(2, 48000, 96000), 48000,
               std::nullopt)});
    for (Track& track : manifest.tracks) {
        for (int i = 0; i < segmentsPerTrack; ++i) {
            // For i from 0 to 9 this gives six-digit names such as microphone/000001.m4a, matching
            // the paths the tests later check on the server.
            const std::string file = track.file + "/00000" + std::to_string(i) + ".m4a";
            // Segment i holds 1000 + i copies of 'a' + i. For example, segment 1 is 1001 bytes of
            // 'b', so segments differ in both size and content.
            const std::string bytes(1000 + i, static_cast<char>('a' + i));
            writeFile(folder / file, bytes);
            // Offsets grow by 48000 and 1000 per segment, in step with the track rate of 48000 and
            // the durationMs of segmentsPerTrack * 1000 set below. Size and checksum are taken
            // from the bytes just written, so an untouched file matches its manifest entry.
            track.segments.push_back({i, file, i * 48000LL, 48000, i * 1000LL, 1000,
                                      static_cast<std::int64_t>(bytes.size()), Sha256::hex(bytes)});
        }
    }
    manifest.captureStatus = CaptureStatus::completed;
    manifest.durationMs = segmentsPerTrack * 1000;
    manifest.endedAt = nowTimestamp();
    // A returned value counts as a failed write and fails the calling test, but the id is still
    // returned.
    EXPECT_FALSE(ManifestStore::write(manifest, folder).has_value());
    return id;
}

// Collects what the worker reports.
struct Reports {
    std::mutex mutex;
    std::vector<std::optional<std::string>> problems;
    std::vector<UploadAlert> alerts;
    std::vector<std::string> completed;
    std::vector<std::optional<std::string>> sending;
    // Only the latest summary per recording is kept; summaryCount counts every summary, repeats
    // included.
    std::map<std::string, UploadSummary> summaries;
    int summaryCount = 0;

    UploadWorker::Callbacks callbacks() {
        UploadWorker::Callbacks c;
        // The second string argument is ignored.
        c.onSummary = [this](const std::string& id, const std::string&, const UploadSummary& s) {
            std::lock_guard lock(mutex);
            summaries[id] = s;
            ++summaryCount;
        };
        c.onProblem = [this](const std::optional<std::string>& p) {
            std::lock_guard lock(mutex);
            problems.push_back(p);
        };
        c.onSending = [this](const std::optional<std::string>& id) {
            std::lock_guard lock(mutex);
            sending.push_back(id);
        };
        c.onAlert = [this](const UploadAlert& a) {
            std::lock_guard lock(mutex);
            alerts.push_back(a);
        };
        c.onCompleted = [this](const std::string& id, const std::string&) {
            std::lock_guard lock(mutex);
            completed.push_back(id);
        };
        return c;
    }
    // Returns whatever f returns, so a test can compute a predicate for eventually under the lock.
    // f must not call locked again, because std::mutex is not recursive.
    template <class F>
    auto locked(F f) {
        std::lock_guard lock(mutex);
        return f();
    }
};

}  // namespace quorel::testing
