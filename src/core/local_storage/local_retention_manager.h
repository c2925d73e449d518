#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/local_storage/local_prune_report.h"
#include "core/local_storage/local_storage_stats.h"
#include "core/recording/recording_manifest.h"
#include "core/settings/retention_policy.h"
#include "core/upload/upload_state.h"
#include "core/upload/upload_store.h"
#include "core/util/timestamp.h"

namespace quorel {

// Deletes the local segment audio that the archive server holds, once the retention policy lets
// it go, and measures the space the recordings take.
//
// Only segment files listed in a manifest are ever deleted, and only when the server confirmed the
// recording's current metadata and every one of its segments. Folders, manifests and uploads.json
// stay, so a pruned recording is still listed and the upload worker never needs its audio again.
// The recording being captured is never touched.
//
// Receipts are saved with deferred durability (see UploadStore::save). Before it deletes anything
// of a recording, retention makes the receipt it relied on durable and checks that the flushed
// file is the one it read; a recording whose receipt cannot be made durable keeps its audio, since
// after a power loss the receipt could be gone while the audio is too.
//
// Keeps no state and takes no lock: it may run on any thread while the upload worker writes
// receipts and while a recording is captured. Every failure is logged (category "retention") and
// reported; nothing throws.
class LocalRetentionManager {
  public:
    // The calls that touch the disk beyond reading, so that tests can make them fail.
    struct Config {
        // Flushes folder/uploads.json and the folder; returns the error text. While an
        // UploadWorker runs, wire one that first calls its makeReceiptsDurable(): a receipt whose
        // earlier flush failed is only safe once the worker has saved it again with both flushes.
        std::function<std::optional<std::string>(const std::filesystem::path& folder)>
            makeReceiptDurable = UploadStore::makeDurable;
        // Removes one file; returns the error text.
        std::function<std::optional<std::string>(const std::filesystem::path& file)> removeFile =
            LocalRetentionManager::removeFile;
        // Free bytes for an unprivileged user on the volume holding the folder (the platform's
        // RecordingsLocation::availableBytes); without one, free space is not measured.
        std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>
            availableBytes;
    };

    // How often a receipt that the upload worker replaces while it is being made durable is read
    // again before its recording is left for the next pass.
    static constexpr int kReceiptAttempts = 3;

    LocalRetentionManager();
    explicit LocalRetentionManager(Config config);

    // True when `server` is not empty and its state in folder/uploads.json shows the whole
    // recording confirmed, with the metadata as it is now (see LocalRetention::isFullyUploaded).
    static bool isFullyUploadedOnDisk(const std::filesystem::path& folder,
                                      const RecordingManifest& manifest, const std::string& server);

    // Sizes and counts of the recordings under `root`. Prunable audio is what
    // pruneUploadedAudio(forceAll) would delete now: it ignores the age and leaves out the
    // recording `activeRecordingId`.
    LocalStorageStats measureStorage(const std::filesystem::path& root, const std::string& server,
                                     const std::optional<std::string>& activeRecordingId) const;

    // Deletes the confirmed segment files of every fully uploaded recording under `root` whose
    // confirmation is older than the policy allows (any age with `forceAll`). Nothing happens
    // without a server, or with policy forever unless `forceAll` (the user's explicit request).
    LocalPruneReport pruneUploadedAudio(const std::filesystem::path& root,
                                        const std::string& server, RetentionPolicy policy,
                                        Timestamp now,
                                        const std::optional<std::string>& activeRecordingId,
                                        bool forceAll) const;

    // The segment files of `manifest` that may be deleted, in track and segment order: each lies
    // in its own track's folder inside `folder`, is named by a relative path without "..", and is
    // a regular file reached without any symbolic link. Every other listed path is left out.
    static std::vector<std::filesystem::path> segmentFiles(const std::filesystem::path& folder,
                                                           const RecordingManifest& manifest);

    // The hashes of the metadata document for the folder as given, with symbolic links resolved
    // and lexically normalised: the worker may have known the folder by any of these names.
    static std::vector<std::string> currentMetadataHashes(const RecordingManifest& manifest,
                                                          const std::filesystem::path& folder);

    // unlink(); the error is "unlink failed: " + the system's text.
    static std::optional<std::string> removeFile(const std::filesystem::path& file);

  private:
    // Prunes one recording folder; adds to `report`.
    void pruneRecording(const std::filesystem::path& folder, const RecordingManifest& manifest,
                        const std::string& server, RetentionPolicy policy, Timestamp now,
                        bool forceAll, LocalPruneReport& report) const;

    Config config_;
};

}  // namespace quorel
