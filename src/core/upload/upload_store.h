#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/upload/upload_state.h"

namespace quorel {

// Reads and writes a recording folder's uploads.json, which keeps one UploadState per server.
class UploadStore {
public:
    // The state for `server`, or a fresh one (no completedAt) when the file is missing or
    // unreadable or has no entry for that server. The result's server is always `server`.
    static UploadState load(const std::filesystem::path& folder, const std::string& server);

    // Stores `state` under its server, keeping every other server's entry, with an atomic
    // replace of folder/uploads.json. Returns the error text when encoding or writing fails.
    static std::optional<std::string> save(const UploadState& state,
                                           const std::filesystem::path& folder);

    // Every server's state in folder/uploads.json. A file that cannot be read or decoded gives an
    // empty map, silently: its units then count as never attempted and are sent again.
    static UploadStatesByServer loadAll(const std::filesystem::path& folder);
};

}  // namespace quorel
