#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/local_storage/recent_recording.h"
#include "core/upload/upload_summary.h"

namespace quorel {

// Builds the list of the most recent finished recordings from the recordings folder.
class RecentRecordingsStore {
  public:
    // The newest finished recordings under `root` (folder names descending: recording ids sort
    // by start time), at most `limit` of them. A recording still being captured is left out, and
    // so is a folder whose manifest cannot be read; a root that cannot be listed gives an empty
    // list. Each entry's upload summary is `liveSummaries[id]` (the worker's own) when there is
    // one, otherwise computed from the recording's uploads.json for `server` when a server is
    // configured and the recording can be archived, otherwise absent.
    static std::vector<RecentRecording> load(
        const std::filesystem::path& root, const std::optional<std::string>& server, int limit,
        const std::map<std::string, UploadSummary>& liveSummaries);
};

}  // namespace quorel
