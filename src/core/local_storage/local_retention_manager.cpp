/*
 * Walks the recording folders under a root and decides, for each one, from its manifest and its
 * per-server receipt, whether the archive server holds all of its audio. It then either measures
 * space or deletes segment files. recordingFolders lists the folders and decodes their manifests,
 * segmentFiles narrows the manifest's paths to regular files inside their own track folder reached
 * without links, and pruneRecording makes the receipt durable and checks it again before it
 * unlinks anything. Calls that change the disk go through Config, and failures become sentences in
 * the report and log lines rather than exceptions.
 */
#include "core/local_storage/local_retention_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/local_storage/local_retention.h"
#include "core/local_storage/receipt_file.h"
#include "core/log/app_logger.h"
#include "core/storage/manifest_store.h"
#include "core/upload/archive_payload.h"

namespace quorel {
namespace {

// The log category of every message written here.
constexpr const char* kCategory = "retention";

// A recording folder directly under the root, with its decoded manifest.
struct RecordingFolder {
    std::filesystem::path folder;
    RecordingManifest manifest;
};

// The folders directly under `root` (hidden entries left out) whose manifest reads and decodes,
// in name order. Fails with a complete sentence when the root cannot be listed.
Expected<std::vector<RecordingFolder>, std::string> recordingFolders(
    const std::filesystem::path& root) {
    std::error_code error;
    // The error_code overloads keep the listing from throwing. A root that cannot be opened is the
    // only failure reported for the whole pass.
    std::filesystem::directory_iterator it(root, error);
    if (error) {
        return "The recordings folder " + root.string() +
               " could not be listed: " + error.message() + ".";
    }
    std::vector<std::filesystem::path> folders;
    // increment(error) is used instead of ++ so that an error in the middle of the listing ends it
    // with the same sentence rather than throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return "The recordings folder " + root.string() +
                   " could not be listed: " + error.message() + ".";
        }
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // An is_directory error simply counts as not a directory, so the entry is skipped.
        if (name.empty() || name[0] == '.' || !it->is_directory(typeError)) continue;
        folders.push_back(it->path());
    }
    // directory_iterator gives no fixed order, so sorting fixes the order in which recordings are
    // processed and reported.
    std::sort(folders.begin(), folders.end());
    std::vector<RecordingFolder> recordings;
    for (auto& folder : folders) {
        auto manifest = ManifestStore::read(folder);
        // A folder whose manifest cannot be read or decoded is left out quietly: it is neither
        // measured nor pruned.
        if (!manifest) continue;
        recordings.push_back({std::move(folder), std::move(manifest).value()});
    }
    return recordings;
}

// The size of a regular file not reached through a symbolic link, else 0.
std::int64_t regularFileSize(const std::filesystem::path& file) {
    std::error_code error;
    // symlink_status does not follow the link, so a link to a large file counts as 0 bytes rather
    // than as its target's size.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return 0;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Every regular file anywhere below `folder`, hidden ones included; symbolic links not followed.
std::int64_t folderBytes(const std::filesystem::path& folder) {
    std::int64_t total = 0;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    // An unreadable folder counts as 0 bytes, and an error in the middle of the walk keeps what
    // was summed so far.
    if (error) return 0;
    for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (!sizeError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

// True when `file` (relative, from a manifest) names a file inside the folder of track `kind`:
// it begins with the kind's name and "/" (so it is not absolute either) and no component is "..".
bool isTrackRelativePath(const std::string& file, std::string_view kind) {
    // The path must be longer than the kind plus the slash. For a kind "mic", "mic/0001.flac"
    // passes, "mic/" alone fails on length, "micro/x" fails on the slash and "/mic/x" fails on the
    // prefix.
    if (file.size() <= kind.size() + 1 || file.compare(0, kind.size(), kind) != 0 ||
        file[kind.size()] != '/') {
        return false;
    }
    std::size_t start = 0;
    // Splits on '/' up to and including the last component, with find's npos clamped to the size.
    // For example, "mic/../x" gives "mic", ".." and "x" and is refused at the second; a trailing
    // slash only adds an empty component.
    while (start <= file.size()) {
        const std::size_t end = std::min(file.find('/', start), file.size());
        if (file.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// The default Config flushes with UploadStore::makeDurable, removes with unlink, and does not
// measure free space.
LocalRetentionManager::LocalRetentionManager() : LocalRetentionManager(Config{}) {}

LocalRetentionManager::LocalRetentionManager(Config config) : config_(std::move(config)) {}

std::optional<std::string> LocalRetentionManager::removeFile(const std::filesystem::path& file) {
    // unlink removes a symbolic link itself rather than its target, and fails on a directory.
    // errno is read straight away, before any other call can change it.
    if (::unlink(file.c_str()) != 0) return std::string("unlink failed: ") + std::strerror(errno);
    return std::nullopt;
}

std::vector<std::string> LocalRetentionManager::currentMetadataHashes(
    const RecordingManifest& manifest, const std::filesystem::path& folder) {
    // The metadata is built from the folder path passed in, so each spelling gets its own hash.
    // Equal spellings give equal hashes, which do not change the membership test.
    std::vector<std::filesystem::path> forms{folder};
    std::error_code error;
    const auto resolved = std::filesystem::canonical(folder, error);
    // When the folder cannot be resolved, only the given and the normalised forms are hashed.
    if (!error) forms.push_back(resolved);
    forms.push_back(folder.lexically_normal());
    std::vector<std::string> hashes;
    for (const auto& form : forms) {
        // A form for which no metadata can be built adds no hash. If none can, no confirmed hash
        // matches and the recording keeps its audio.
        if (auto body = ArchivePayload::metadata(manifest, form)) {
            hashes.push_back(ArchivePayload::hash(*body));
        }
    }
    return hashes;
}

bool LocalRetentionManager::isFullyUploadedOnDisk(const std::filesystem::path& folder,
                                                  const RecordingManifest& manifest,
                                                  const std::string& server) {
    // An empty server name means nothing can be confirmed, so no receipt is loaded.
    if (server.empty()) return false;
    // Repeats checks that LocalRetention also makes, so that no receipt is loaded and no hash
    // computed for a recording that cannot qualify.
    if (manifest.captureStatus == CaptureStatus::recording ||
        !ArchivePayload::isArchivable(manifest)) {
        return false;
    }
    return LocalRetention::isFullyUploaded(manifest, UploadStore::load(folder, server),
                                           currentMetadataHashes(manifest, folder));
}

std::vector<std::filesystem::path> LocalRetentionManager::segmentFiles(
    const std::filesystem::path& folder, const RecordingManifest& manifest) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The folder is resolved once, and each segment's resolved path is compared with it. When the
    // folder cannot be resolved, nothing is deletable.
    const auto base = std::filesystem::canonical(folder, error);
    if (error) return files;
    for (const Track& track : manifest.tracks) {
        const std::string_view kind = Track::toString(track.kind);
        for (const Segment& segment : track.segments) {
            // Absolute paths, paths outside the track's folder and paths with ".." are dropped
            // before the disk is touched.
            if (!isTrackRelativePath(segment.file, kind)) continue;
            const auto file = folder / segment.file;
            std::error_code fileError;
            const auto status = std::filesystem::symlink_status(file, fileError);
            // symlink_status looks at the last component itself, so a segment that is a link, a
            // directory or missing is skipped.
            if (fileError || !std::filesystem::is_regular_file(status)) continue;
            // No component may be a symbolic link: resolving the path must give exactly the
            // path below the resolved folder, so a track folder that links elsewhere (even
            // to the other track's folder) is never followed.
            const auto resolved = std::filesystem::canonical(file, fileError);
            // For example, if folder "r/a" resolves to "/data/a", segment "mic/1.flac" must
            // resolve to exactly "/data/a/mic/1.flac".
            if (fileError || resolved != (base / segment.file).lexically_normal()) continue;
            files.push_back(file);
        }
    }
    return files;
}

LocalStorageStats LocalRetentionManager::measureStorage(
    const std::filesystem::path& root, const std::string& server,
    const std::optional<std::string>& activeRecordingId) const {
    LocalStorageStats stats;
    // Free space is asked for only when a function was wired; otherwise it keeps the stats'
    // default.
    if (config_.availableBytes) stats.availableBytes = config_.availableBytes(root);
    auto recordings = recordingFolders(root);
    // A root that cannot be listed gives the problem sentence and zero counts, though free space
    // is still filled in.
    if (!recordings) {
        stats.problem = recordings.error();
        return stats;
    }
    for (const auto& [folder, manifest] : *recordings) {
        // Every readable recording counts toward the number and the total size, including the
        // active one and unconfirmed ones; only the prunable figures are filtered.
        stats.recordingCount += 1;
        stats.totalBytes += folderBytes(folder);
        // Comparing with the optional id matches only when an id is given and equal, so with no
        // active recording none is skipped.
        if (server.empty() || manifest.id == activeRecordingId) continue;
        if (!isFullyUploadedOnDisk(folder, manifest, server)) continue;
        std::int64_t bytes = 0;
        for (const auto& file : segmentFiles(folder, manifest)) bytes += regularFileSize(file);
        // A confirmed recording whose files are already gone adds nothing and is not counted as
        // prunable.
        if (bytes > 0) {
            stats.prunableCount += 1;
            stats.prunableBytes += bytes;
        }
    }
    return stats;
}

LocalPruneReport LocalRetentionManager::pruneUploadedAudio(
    const std::filesystem::path& root, const std::string& server, RetentionPolicy policy,
    Timestamp now, const std::optional<std::string>& activeRecordingId, bool forceAll) const {
    LocalPruneReport report;
    // Under forever, pruning runs only when forceAll is set. Without a server nothing can be
    // confirmed, so nothing is read at all.
    if (server.empty() || (policy == RetentionPolicy::forever && !forceAll)) return report;
    auto recordings = recordingFolders(root);
    if (!recordings) {
        // The listing failure is logged and also returned as the report's only failure.
        AppLogger::shared().error(kCategory, recordings.error());
        report.failures.push_back(recordings.error());
        return report;
    }
    for (const auto& [folder, manifest] : *recordings) {
        if (manifest.id == activeRecordingId) continue;
        pruneRecording(folder, manifest, server, policy, now, forceAll, report);
    }
    // The summary is logged only when something was deleted; each failure was already logged where
    // it happened.
    if (report.filesDeleted >= 1) {
        AppLogger::shared().info(kCategory, "Pruned " + std::to_string(report.filesDeleted) +
                                                " uploaded segment files across " +
                                                std::to_string(report.recordingsPruned) +
                                                " recordings (" +
                                                std::to_string(report.bytesFreed) + " bytes)");
    }
    return report;
}

void LocalRetentionManager::pruneRecording(const std::filesystem::path& folder,
                                           const RecordingManifest& manifest,
                                           const std::string& server, RetentionPolicy policy,
                                           Timestamp now, bool forceAll,
                                           LocalPruneReport& report) const {
    if (manifest.captureStatus == CaptureStatus::recording ||
        !ArchivePayload::isArchivable(manifest)) {
        return;
    }
    // The hashes depend only on the manifest and the folder, so they are computed once, outside
    // the attempts.
    const auto hashes = currentMetadataHashes(manifest, folder);
    for (int attempt = 1; attempt <= kReceiptAttempts; ++attempt) {
        // Each attempt reads the receipt again, since the upload worker may replace uploads.json
        // at any moment.
        const ReceiptFile receipt = ReceiptFile::read(folder);
        const UploadState state = receipt.state(server);
        // If a fresh read no longer confirms everything, the audio stays and no failure is
        // reported.
        if (!LocalRetention::isFullyUploaded(manifest, state, hashes)) return;
        if (!forceAll) {
            // The upload's completion time is preferred, with the receipt file's modification time
            // as the fallback; with neither, the audio stays. Under days30, a completion 31 days
            // before now lets the files go, while one 29 days before keeps them.
            const auto reference = state.completedAt ? state.completedAt : receipt.modifiedAt();
            if (!reference || !LocalRetention::isOldEnough(policy, *reference, now)) return;
        }
        const auto files = segmentFiles(folder, manifest);
        // When no listed file survives the path checks, or all are already gone, there is nothing
        // to delete and no receipt needs flushing.
        if (files.empty()) return;

        // A failed flush stops only this recording; the pass goes on with the next folder.
        if (auto error = config_.makeReceiptDurable(folder)) {
            const std::string text = "Not removing the audio of " + manifest.id +
                                     ": its upload receipt could not be made durable (" + *error +
                                     ").";
            AppLogger::shared().error(kCategory, text);
            report.failures.push_back(text);
            return;
        }
        // Replaced meanwhile (the worker saved the receipt again): what was flushed is not what
        // was read. Read it again.
        if (!receipt.isCurrent()) continue;

        // Deletions are counted for this recording alone, so recordingsPruned rises once per
        // recording rather than once per file.
        int deleted = 0;
        for (const auto& file : files) {
            // The size is read before removal, since it can no longer be read once the file is
            // unlinked.
            const std::int64_t size = regularFileSize(file);
            if (auto error = config_.removeFile(file)) {
                AppLogger::shared().error(
                    kCategory, "Failed removing " + file.filename().string() + ": " + *error);
                // The path is made relative to the root, so the report names the recording folder
                // too; the log line gives only the file name.
                report.failures.push_back("Failed removing " +
                                          file.lexically_relative(folder.parent_path()).string() +
                                          ": " + *error + ".");
                // A failed file does not stop the others, and the recording still counts as pruned
                // if any file went.
                continue;
            }
            deleted += 1;
            report.filesDeleted += 1;
            report.bytesFreed += size;
        }
        if (deleted > 0) report.recordingsPruned += 1;
        // One receipt that is current after its flush is enough, so the attempts end here.
        return;
    }
    // Reached only when the receipt was found replaced after the flush in all kReceiptAttempts
    // attempts. The recording is logged as a warning and left for a later pass.
    const std::string text = "Not removing the audio of " + manifest.id +
                             ": its upload receipt kept changing while it was made durable.";
    AppLogger::shared().warn(kCategory, text);
    report.failures.push_back(text);
}

}  // namespace quorel
