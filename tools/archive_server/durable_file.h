#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::archive_server {

// File operations whose results survive a crash or power loss. Failures throw StorageError.
class DurableFile {
  public:
    // Replaces `target` atomically: the bytes go to a fresh hidden file in the same folder
    // (".<name>.<random>.tmp", exclusive create), which is flushed, renamed over the target, and
    // then the folder is flushed so the rename itself is on disk. Readers see the old content or
    // the new, never a mix; on failure the temporary file is removed and the old content stays.
    static void write(const std::filesystem::path& target, std::string_view bytes);

    // Creates `folder` (its parent must exist) unless it is already there, and flushes the parent
    // so the new entry is durable. Returns whether it was created.
    static bool createFolder(const std::filesystem::path& folder);

    // The whole file, or nothing when it does not exist.
    static std::optional<std::string> read(const std::filesystem::path& file);

    static void syncFolder(const std::filesystem::path& folder);
};

}  // namespace quorel::archive_server
