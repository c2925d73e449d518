#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/recording/recording_manifest.h"

namespace quorel {

// The recordings folder as the upload worker reads it: the recordings not finished yet, oldest
// first, each with its decoded manifest and the metadata document made from it.
//
// A manifest is replaced by rename on every save, so an unchanged file identity (device, inode,
// size, modification time) means an unchanged manifest: its decoding and metadata document are
// reused instead of rebuilt on every scan. A recording marked finished is not read again until
// reopenFinished().
//
// Not thread-safe: the worker uses it under its lock.
class RecordingCatalog {
  public:
    // One recording as a step sees it.
    struct Recording {
        std::string folderName;
        std::filesystem::path folder;
        RecordingManifest manifest;
        std::string body;  // the metadata document
        std::string hash;  // its hash
    };

    explicit RecordingCatalog(std::filesystem::path root);

    // The folder names under the root that are not finished, in name order (recording ids sort by
    // start time), hidden entries left out. Forgets what it kept of finished recordings.
    std::vector<std::string> unfinishedFolders();

    // The recording in `folderName` as its manifest is now. Null when the manifest cannot be read
    // (it is looked at again next time), and when the recording is not to be archived or its
    // metadata document cannot be made (logged): those are marked finished.
    std::shared_ptr<const Recording> read(const std::string& folderName);

    void markFinished(const std::string& folderName);
    // Every recording is looked at again: the user asked to retry everything.
    void reopenFinished();

  private:
    // Which version of a manifest file was decoded.
    struct ManifestIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNanos = 0;
        bool operator==(const ManifestIdentity&) const = default;
        static std::optional<ManifestIdentity> of(const std::filesystem::path& file);
    };
    struct Entry {
        ManifestIdentity identity;
        std::shared_ptr<const Recording> recording;
    };

    const std::filesystem::path root_;
    std::map<std::string, Entry> decoded_;  // by folder name, while the manifest is unchanged
    std::set<std::string> finished_;
};

}  // namespace quorel
