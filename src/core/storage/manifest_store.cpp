/*
 * Reads and writes a recording's manifest.json, and repairs recordings whose manifest still says
 * recording. recoverUnfinished() walks the folders under root and skips unreadable, newer or
 * non-recording manifests. It marks each remaining one partial and appends a captureError event.
 * adoptFinishedSegments() then extends each track's segment list from the files on disk and
 * appends the salvage and gap events. The manifest is saved, and only after a successful save are
 * the salvaged unfinished files deleted.
 */
#include "core/storage/manifest_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>

#include "core/recording/manifest_codec.h"
#include "core/storage/atomic_file.h"
#include "core/util/file_bytes.h"
#include "core/util/sha256.h"

namespace quorel {
namespace {

// Names directly inside `folder`, or nothing when it cannot be listed.
std::vector<std::string> listNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return names;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        // An error while advancing ends the listing; the names gathered so far are still returned.
        if (error) break;
        names.push_back(it->path().filename().string());
    }
    return names;
}

std::int64_t roundedMs(std::int64_t frames, double sampleRate) {
    // The negated test also sends a NaN rate to 0. For example, 48000 frames at 44100 Hz gives
    // 1088.4, which rounds to 1088 ms.
    if (!(sampleRate > 0)) return 0;
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(frames) / sampleRate * 1000.0));
}

std::string segmentName(std::int64_t sequence) {
    char name[32];
    // Six zero-padded digits, so sequence 7 becomes "000007.m4a".
    std::snprintf(name, sizeof name, "%06lld.m4a", static_cast<long long>(sequence));
    return name;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<std::string> ManifestStore::write(const RecordingManifest& manifest,
                                                const std::filesystem::path& folder) {
    if (auto error = AtomicFile::write(ManifestCodec::encode(manifest), folder / fileName)) {
        return error->description();
    }
    return std::nullopt;
}

Expected<RecordingManifest, std::string> ManifestStore::read(const std::filesystem::path& folder) {
    auto bytes = FileBytes::read(folder / fileName);
    // Every read failure is reported with this one text; the cause is not passed on.
    if (!bytes) return std::string("manifest.json could not be read");
    auto decoded = ManifestCodec::decode(*bytes);
    if (!decoded) return "manifest.json is unreadable: " + decoded.error();
    return decoded;
}

std::vector<std::string> ManifestStore::recoverUnfinished(const std::filesystem::path& root,
                                                          const FrameCounter& countFrames,
                                                          const Salvager& salvage) {
    std::vector<std::string> repaired;
    for (const std::string& name : listNames(root)) {
        // Empty names and hidden entries are never treated as recordings.
        if (name.empty() || name[0] == '.') continue;
        const std::filesystem::path folder = root / name;
        auto read = ManifestStore::read(folder);
        if (!read) continue;
        RecordingManifest manifest = std::move(read).value();
        // A manifest with a newer schema version is left as it is.
        if (manifest.schemaVersion > RecordingManifest::currentSchemaVersion) continue;
        if (manifest.captureStatus != CaptureStatus::recording) continue;

        manifest.captureStatus = CaptureStatus::partial;
        // The captureError event takes the offset of the last event, or 0 when there are none.
        const std::int64_t lastOffset =
            manifest.events.empty() ? 0 : manifest.events.back().offsetMs;
        manifest.events.push_back(
            {lastOffset,
             RecordingEvent::Kind::captureError,
             {{"reason", "app_ended_while_recording"}, {"detected", "next_launch"}}});
        const auto salvaged = adoptFinishedSegments(manifest, folder, countFrames, salvage);
        // On a failed save the folder is neither reported nor cleaned up; its manifest still reads
        // recording, so the next run repairs it again.
        if (write(manifest, folder)) continue;
        // The salvaged audio is listed and durable now; its unfinished file says nothing more.
        for (const auto& part : salvaged) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
        }
        repaired.push_back(manifest.id);
    }
    return repaired;
}

std::vector<std::filesystem::path> ManifestStore::adoptFinishedSegments(
    RecordingManifest& manifest, const std::filesystem::path& folder,
    const FrameCounter& countFrames, const Salvager& salvage) {
    std::vector<std::filesystem::path> salvagedParts;
    // Below schema 2 this returns before adding any segment or the gap event.
    if (manifest.schemaVersion < 2) return salvagedParts;
    std::vector<std::string> unfinished;
    std::vector<RecordingEvent> salvageEvents;
    for (Track& track : manifest.tracks) {
        // A track folder that cannot be listed yields no names, so nothing is adopted for that
        // track.
        const std::vector<std::string> names = listNames(folder / track.file);
        const std::set<std::string> present(names.begin(), names.end());
        for (const std::string& name : names) {
            // Every unfinished file is listed at first; a salvaged one is removed from the list
            // further down.
            if (endsWith(name, ".part")) unfinished.push_back(track.file + "/" + name);
        }

        std::int64_t nextSequence = 0;
        std::int64_t nextStartFrame = 0;
        if (!track.segments.empty()) {
            const Segment& last = track.segments.back();
            nextSequence = static_cast<std::int64_t>(last.sequence) + 1;
            // For example, a last segment with sequence 3, start 96000 and 48000 frames leads to
            // sequence 4 starting at frame 144000.
            nextStartFrame = last.startFrame + last.frames;
        }
        // The bound keeps nextSequence within int for the cast into Segment::sequence.
        while (nextSequence <= std::numeric_limits<int>::max()) {
            const std::string fileName = segmentName(nextSequence);
            const std::string partName = fileName + ".part";
            const std::filesystem::path path = folder / track.file / fileName;
            const std::filesystem::path part = folder / track.file / partName;
            // The segment the track was writing when the process ended.
            const bool salvaged = !present.count(fileName) && present.count(partName) && salvage &&
                                  salvage(part, path);
            // The first missing sequence ends the run; finished files after a gap are not adopted.
            if (!present.count(fileName) && !salvaged) break;
            const auto frames = countFrames ? countFrames(path) : std::nullopt;
            // Without a frame counter, or for a file it cannot decode, adoption of this track
            // stops at this sequence.
            if (!frames) break;
            const auto bytes = FileBytes::read(path);
            if (!bytes) break;
            Segment segment;
            segment.sequence = static_cast<int>(nextSequence);
            segment.file = track.file + "/" + fileName;
            segment.startFrame = nextStartFrame;
            segment.frames = *frames;
            segment.startMs = roundedMs(nextStartFrame, track.format.sampleRate);
            segment.durationMs = roundedMs(*frames, track.format.sampleRate);
            segment.byteSize = static_cast<std::int64_t>(bytes->size());
            segment.sha256 = Sha256::hex(*bytes);
            if (salvaged) {
                salvageEvents.push_back({segment.startMs,
                                         RecordingEvent::Kind::salvaged,
                                         {{"file", segment.file},
                                          {"duration_ms", std::to_string(segment.durationMs)},
                                          {"bytes", std::to_string(segment.byteSize)}}});
                salvagedParts.push_back(part);
                // The salvaged file no longer appears in the gap event's unfinished list.
                std::erase(unfinished, track.file + "/" + partName);
            }
            track.segments.push_back(std::move(segment));
            nextStartFrame += *frames;
            nextSequence += 1;
            if (salvaged) break;  // nothing of this track was written after it
        }
    }

    // audioEnd is the latest segment end, in ms, across all tracks.
    std::int64_t audioEnd = 0;
    for (const Track& track : manifest.tracks) {
        if (track.segments.empty()) continue;
        const Segment& last = track.segments.back();
        audioEnd = std::max(audioEnd, last.startMs + last.durationMs);
    }
    // Only a durationMs that tests false is replaced by the audio end.
    if (!manifest.durationMs) manifest.durationMs = audioEnd;

    RecordingEvent gap{audioEnd,
                       RecordingEvent::Kind::gap,
                       {{"reason", "app_ended"}, {"from_ms", std::to_string(audioEnd)}}};
    if (!unfinished.empty()) {
        // Sorting makes the joined text independent of listing order, for example
        // "a/000004.m4a.part,b/000002.m4a.part".
        std::sort(unfinished.begin(), unfinished.end());
        std::string joined;
        for (const auto& file : unfinished) {
            if (!joined.empty()) joined += ",";
            joined += file;
        }
        gap.details["unfinished_files"] = joined;
    }
    // Salvage events follow the captureError event, and the gap event comes last.
    for (auto& event : salvageEvents) manifest.events.push_back(std::move(event));
    manifest.events.push_back(std::move(gap));
    return salvagedParts;
}

}  // namespace quorel
