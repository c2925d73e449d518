/*
 * Drives the synthetic recording mode from start to finish. run optionally salvages unfinished
 * recordings, starts an UploadWorker when a server is given, records through record(), and then
 * waits for uploads. record writes segments through RecordingTracks, saves the manifest whenever
 * segments finish, and calls `kick` so the worker sees new files. synthesize fills each chunk, and
 * log timestamps every progress line on standard error.
 */
#include "app/archive_synth.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "app/program_api_key.h"
#include "archive_http/archive_client.h"
#include "core/recording/uuid_v7.h"
#include "core/storage/manifest_store.h"
#include "core/storage/private_files.h"
#include "core/upload/upload_worker.h"
#include "core/util/file_bytes.h"
#include "core/util/iso_date.h"
#include "media/posix_file_sink.h"
#include "media/segment_salvage.h"
#include "media/segmented_track_writer.h"
#include "platform/host_clock.h"
#include "platform/network_manager_monitor.h"
#include "session/recording_session_settings.h"
#include "session/recording_tracks.h"

namespace quorel {
namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kChunkFrames = 4800;

// The shortest decimal form of a double that always shows a fractional part: 4 → "4.0".
std::string shortestDecimal(double value) {
    char text[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    std::string result = text;
    // An exponent form such as "1e+20", or "inf" and "nan" (both contain 'n'), gets no ".0".
    if (result.find_first_of(".eEn") == std::string::npos) result += ".0";
    return result;
}

std::string integerPart(double seconds) {
    // Truncates toward zero, so 2.9 gives "2" and -2.9 gives "-2".
    return std::to_string(static_cast<long long>(std::trunc(seconds)));
}

}  // namespace

void ArchiveSynth::synthesize(std::int64_t position, std::int64_t frames, float* mono,
                              float* stereo) {
    for (std::int64_t i = 0; i < frames; ++i) {
        // Frame within the current second; values 0 to 23999 are the first half second, where only
        // the microphone sounds.
        const std::int64_t s = (position + i) % 48000;
        const float t = static_cast<float>(s) / 48000.0f;
        if (s <= 23999) {
            mono[i] = 0.3f * std::sin(2764.6013f * t);
            stereo[2 * i] = 0.0f;
            stereo[2 * i + 1] = 0.0f;
        } else {
            mono[i] = 0.0f;
            stereo[2 * i] = 0.3f * std::sin(4146.9023f * t);
            stereo[2 * i + 1] = 0.3f * std::sin(5529.2026f * t);
        }
    }
}

namespace {

// Renders ids as a bracketed, quoted list, for example {"a", "b"} gives ["a", "b"] and none gives
// [].
std::string idList(const std::vector<std::string>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + ids[i] + "\"";
    }
    return text + "]";
}

}  // namespace

void ArchiveSynth::log(std::string_view message) {
    // The whole line is built first so it reaches standard error in one writeAll call.
    std::string line = "[";
    line += IsoDate::formatSeconds(nowTimestamp());
    line += "] ";
    line += message;
    line += "\n";
    FileBytes::writeAll(STDERR_FILENO, line);
}

int ArchiveSynth::run(const ArchiveSynthArguments& args) {
    PrivateFiles::createFolders(args.root);

    // Recovery runs before the worker starts, so the worker's first pass already sees the salvaged
    // recordings.
    if (args.resume) {
        const auto ids = ManifestStore::recoverUnfinished(
            args.root, SegmentedTrackWriter::frameCounter(), SegmentSalvage::salvager());
        log("recovered after restart: " + idList(ids));
    }
    std::unique_ptr<UploadWorker> worker;
    // The worker is started before recording so that each `kick` during recording reaches a
    // running worker.
    if (args.server) {
        worker = makeWorker(args);
        worker->start();
    }
    if (!args.resume) {
        auto folder = record(args, [&worker] {
            if (worker) worker->kick();
        });
        if (!folder) {
            log("recording failed: " + folder.error());
            return 1;
        }
        // Only the folder goes to standard output; every progress line goes to standard error.
        std::cout << folder->string() << std::endl;
    }
    // With --resume and a server this always waits; without --resume it waits only for
    // --wait-upload.
    if (!worker || (!args.resume && !args.waitUpload)) return 0;
    return waitForUploads(*worker, args.timeout);
}

std::unique_ptr<UploadWorker> ArchiveSynth::makeWorker(const ArchiveSynthArguments& args) {
    // QUOREL_API_KEY is read once, here; without it the keyring is asked whenever the worker
    // needs the key.
    const ApiKeySource keys = ProgramApiKey::source();
    UploadWorker::Config config;
    config.root = args.root;
    // The lambda holds its own copy of `keys`, and the worker calls it each time it needs the key.
    config.key = [keys] { return keys.apiKey(); };
    config.shuffle = args.shuffle;
    config.monitorNetwork = true;
    config.makeNetworkMonitor = []() -> std::unique_ptr<NetworkMonitor> {
        return NetworkManagerMonitor::connect();
    };
    config.initialOnline = true;

    UploadWorker::Callbacks callbacks;
    callbacks.onSummary = [](const std::string& id, const std::string&,
                             const UploadSummary& summary) {
        // For example "upload ID: 3/5 sent, 2 waiting, 0 stuck", followed by the last error and "
        // DONE" when they apply.
        std::string line = "upload " + id + ": " + std::to_string(summary.sent) + "/" +
                           std::to_string(summary.total) + " sent, " +
                           std::to_string(summary.waiting) + " waiting, " +
                           std::to_string(summary.stuck) + " stuck";
        if (summary.lastError) line += " (" + *summary.lastError + ")";
        if (summary.done) line += " DONE";
        log(line);
    };
    callbacks.onProblem = [](const std::optional<std::string>& problem) {
        if (problem) log("upload problem: " + *problem);
    };
    ArchiveClientSettings settings;
    // An unset or empty QUOREL_CA_FILE leaves caFile at its default.
    if (const char* ca = std::getenv("QUOREL_CA_FILE"); ca != nullptr && ca[0] != '\0') {
        settings.caFile = std::filesystem::path(ca);
    }
    return std::make_unique<UploadWorker>(
        std::move(config), std::make_unique<ArchiveClient>(*args.server, std::move(settings)),
        std::move(callbacks));
}

int ArchiveSynth::waitForUploads(UploadWorker& worker, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    // Capped so that an absurd --timeout cannot overflow the clock arithmetic.
    const double seconds = std::min(timeoutSeconds, 1.0e9);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    bool previousIdle = false;
    // A timeout of zero or less skips the loop and returns 3 at once; the deadline is checked
    // before each one-second sleep.
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const bool idle = worker.idle();
        // Two idle answers in a row are needed, so success comes after at least two seconds, and a
        // lone idle poll between busy ones does not count.
        if (idle && previousIdle) {
            log("all uploads confirmed by the server");
            return 0;
        }
        previousIdle = idle;
    }
    log("timed out with uploads pending");
    return 3;
}

Expected<std::filesystem::path, std::string> ArchiveSynth::record(
    const ArchiveSynthArguments& args, const std::function<void()>& kick) {
    const Timestamp startedAt = nowTimestamp();
    // The id comes from the start time and also names the recording's folder.
    const std::string id = UUIDv7::string(startedAt);
    const std::filesystem::path folder = args.root / id;
    const std::error_code error = PrivateFiles::createFolders(folder);
    if (error) return "mkdir failed: " + error.message();

    // The live recording's segment length, file rate and bit rate.
    const RecordingSessionSettings settings;
    auto created = RecordingTracks::create(folder, kRate, 2, settings, PosixFileSink::opener());
    if (!created) return created.error().failure.description();
    RecordingTracks& recordingTracks = created.value();
    SegmentedTrackWriter& micWriter = recordingTracks.microphone();
    SegmentedTrackWriter& systemWriter = recordingTracks.system();

    std::vector<Track> tracks;
    // Microphone first, then system: the code below reaches them as tracks[0] and tracks[1].
    tracks.emplace_back(Track::Kind::microphone, "microphone", micWriter.format(), kRate,
                        DeviceRef{"Synthetic microphone", "synthetic-mic"});
    tracks.emplace_back(Track::Kind::system, "system", systemWriter.format(), kRate, std::nullopt);
    RecordingManifest manifest(id, "Synthetic " + integerPart(args.seconds) + " s", startedAt,
                               MonotonicStart(HostClock::nowNanos(), true, 0), std::move(tracks),
                               args.projectId, std::nullopt);
    manifest.events.push_back({0, RecordingEvent::Kind::started, {{"source", "synthetic"}}});
    // The manifest is saved before any audio is written, so even an early failure leaves a
    // manifest next to the segments.
    if (auto failure = ManifestStore::write(manifest, folder)) return *failure;

    // A speed of 2, for example, shows as "2.0×".
    const std::string speedText = args.speed == 0 ? "max" : shortestDecimal(args.speed) + "\u00D7";
    log("recording " + id + " for " + integerPart(args.seconds) + " s at " + speedText +
        " speed \u2192 " + folder.string());

    std::vector<float> mono(kChunkFrames);
    std::vector<float> stereo(2 * kChunkFrames);
    // For example, 1.25 s gives 60000 frames, written as 12 chunks of 4800 and one of 2400; zero
    // or negative seconds write nothing.
    const auto total = static_cast<std::int64_t>(std::trunc(args.seconds * kRate));
    const auto wallStart = std::chrono::steady_clock::now();
    for (std::int64_t position = 0; position < total;) {
        const std::int64_t chunk = std::min(kChunkFrames, total - position);
        synthesize(position, chunk, mono.data(), stereo.data());
        if (auto failure = micWriter.write(mono.data(), chunk)) return failure->description();
        // The stereo writer counts interleaved samples, so it gets twice the chunk's frame count.
        if (auto failure = systemWriter.write(stereo.data(), 2 * chunk))
            return failure->description();
        position += chunk;
        // Saving and kicking happen only when a segment finished during this chunk, not after
        // every chunk.
        if (recordingTracks.collectFinished(manifest)) {
            if (auto failure = ManifestStore::write(manifest, folder)) return *failure;
            kick();
        }
        if (args.speed > 0) {
            // Capped at a year ahead so that a tiny speed cannot overflow the clock arithmetic.
            const double ahead = std::min(position / kRate / args.speed, 365.0 * 86400.0);
            const auto target =
                wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(ahead));
            std::this_thread::sleep_until(target);
        }
    }

    if (auto failure = micWriter.close()) return failure->description();
    if (auto failure = systemWriter.close()) return failure->description();
    // Closing the writers can finish the last segments, so they are collected again before the
    // final save.
    recordingTracks.collectFinished(manifest);
    manifest.tracks[0].frames = micWriter.fileFramesEstimate();
    manifest.tracks[1].frames = systemWriter.fileFramesEstimate();
    // The duration and the stop event both take the microphone writer's length.
    const std::int64_t durationMs = micWriter.durationMs();
    manifest.events.push_back({durationMs, RecordingEvent::Kind::stopped, {{"reason", "user"}}});
    manifest.endedAt = nowTimestamp();
    manifest.durationMs = durationMs;
    manifest.captureStatus = CaptureStatus::completed;
    if (auto failure = ManifestStore::write(manifest, folder)) return *failure;
    kick();

    log("recorded " + std::to_string(manifest.tracks[0].segments.size()) + " + " +
        std::to_string(manifest.tracks[1].segments.size()) + " segments, " +
        std::to_string(durationMs) + " ms");
    return folder;
}

}  // namespace quorel
