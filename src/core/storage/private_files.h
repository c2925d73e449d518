#pragma once

#include <filesystem>
#include <system_error>

namespace quorel {

// Files and folders that belong to the user alone. Recordings, manifests, receipts, settings and
// the log hold what was said in meetings and where it went, so nothing Quorel creates is readable
// by other local users, whatever the umask of the process that started it.
//
// The modes are set explicitly after creation as well: the umask can only take bits away, so a
// strict umask (0277, say) would otherwise leave a folder the user cannot write into.
class PrivateFiles {
  public:
    static constexpr unsigned folderMode = 0700;
    static constexpr unsigned fileMode = 0600;

    // Creates `path` and every missing folder above it, each with mode 0700. Folders that already
    // exist are left as they are: they may be the user's own (~/.local/share, a chosen recordings
    // folder). Succeeds when `path` is already a folder; fails with ENOTDIR when it, or one of its
    // parents, is something else.
    static std::error_code createFolders(const std::filesystem::path& path);

    // open(2) with O_CREAT added to `flags` and mode 0600. An existing file is tightened to 0600
    // as well, so files written before this rule get private on their next write. Retries EINTR.
    // Returns the descriptor, or -1 with errno set.
    static int openFile(const std::filesystem::path& path, int flags);
};

}  // namespace quorel
