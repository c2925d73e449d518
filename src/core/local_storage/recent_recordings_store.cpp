/*
 * Lists the newest finished recordings. It scans the recordings root, sorts the subfolder paths in
 * descending order, and reads each manifest until `limit` entries are kept. For each kept manifest
 * it copies the display fields, counts segments over all tracks and checks whether any segment
 * file is still on disk. It then takes the upload summary either from the caller's live map or by
 * recomputing it from the folder's stored upload state for one server and the hash of the archive
 * metadata.
 */
#include "core/local_storage/recent_recordings_store.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "core/recording/recording_manifest.h"
#include "core/storage/manifest_store.h"
#include "core/upload/archive_payload.h"
#include "core/upload/upload_planner.h"
#include "core/upload/upload_store.h"

namespace quorel {
namespace {

// Only the first event of kind started is examined. If that event lacks the meeting_app detail the
// result is absent, even when a later started event has one.
std::optional<std::string> meetingAppOf(const RecordingManifest& manifest) {
    const auto started = std::find_if(
        manifest.events.begin(), manifest.events.end(),
        [](const RecordingEvent& e) { return e.type == RecordingEvent::Kind::started; });
    if (started == manifest.events.end()) return std::nullopt;
    const auto app = started->details.find("meeting_app");
    if (app == started->details.end()) return std::nullopt;
    return app->second;
}

bool anySegmentFileExists(const RecordingManifest& manifest, const std::filesystem::path& folder) {
    for (const Track& track : manifest.tracks) {
        for (const Segment& segment : track.segments) {
            std::error_code error;
            // An error while checking counts as not existing, so a folder that cannot be inspected
            // reports no local audio.
            if (std::filesystem::exists(folder / segment.file, error)) return true;
        }
    }
    return false;
}

std::optional<UploadSummary> summaryOf(const RecordingManifest& manifest,
                                       const std::filesystem::path& folder,
                                       const std::optional<std::string>& server,
                                       const std::map<std::string, UploadSummary>& liveSummaries) {
    // A live summary wins even when no server is configured or the recording cannot be archived.
    if (const auto live = liveSummaries.find(manifest.id); live != liveSummaries.end()) {
        return live->second;
    }
    // No server, an empty server name, or a manifest that ArchivePayload rejects gives no summary.
    if (!server || server->empty() || !ArchivePayload::isArchivable(manifest)) return std::nullopt;
    // The folder as the upload worker names it (root / folder name), so the hash is the one it
    // sent.
    const auto body = ArchivePayload::metadata(manifest, folder);
    // Without metadata there is no hash to compare against, so there is no summary.
    if (!body) return std::nullopt;
    return UploadPlanner::summary(manifest, UploadStore::load(folder, *server),
                                  ArchivePayload::hash(*body));
}

}  // namespace

std::vector<RecentRecording> RecentRecordingsStore::load(
    const std::filesystem::path& root, const std::optional<std::string>& server, int limit,
    const std::map<std::string, UploadSummary>& liveSummaries) {
    std::vector<RecentRecording> list;
    // A limit of 0 or less returns an empty list without touching the file system.
    if (limit < 1) return list;
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    std::filesystem::directory_iterator it(root, error);
    if (error) return list;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        // A listing error at any step returns an empty list, even if some folders were already
        // collected, because manifests are read only after the scan.
        if (error) return list;
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // Names starting with a dot and anything that is not a directory are skipped. A type-check
        // error makes is_directory false, so that entry is skipped as well.
        if (name.empty() || name[0] == '.' || !it->is_directory(typeError)) continue;
        folders.push_back(it->path());
    }
    // Descending path order puts the newest first, relying on folder names sorting by start time.
    std::sort(folders.begin(), folders.end(), std::greater<>());

    for (const auto& folder : folders) {
        auto read = ManifestStore::read(folder);
        if (!read) continue;
        const RecordingManifest& manifest = *read;
        // A recording still being captured is skipped and does not count toward the limit.
        if (manifest.captureStatus == CaptureStatus::recording) continue;
        RecentRecording entry;
        entry.id = manifest.id;
        entry.title = manifest.title;
        entry.startedAt = manifest.startedAt;
        entry.durationMs = manifest.durationMs.value_or(0);
        entry.captureStatus = manifest.captureStatus;
        entry.projectName = manifest.projectName;
        entry.meetingApp = meetingAppOf(manifest);
        entry.folder = folder;
        for (const Track& track : manifest.tracks) {
            entry.segmentCount += static_cast<int>(track.segments.size());
        }
        entry.localAudioPresent = anySegmentFileExists(manifest, folder);
        entry.uploadSummary = summaryOf(manifest, folder, server, liveSummaries);
        list.push_back(std::move(entry));
        // Stops once `limit` entries are kept. With limit 2 and folders c, b, a, where b is still
        // recording, the list is c, a.
        if (static_cast<int>(list.size()) >= limit) break;
    }
    return list;
}

}  // namespace quorel
