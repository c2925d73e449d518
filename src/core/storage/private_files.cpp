#include "core/storage/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorel {
namespace {

bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::error_code PrivateFiles::createFolders(const std::filesystem::path& path) {
    // The missing folders, deepest first: only these are created (and given the private mode).
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path folder = path; !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::error_code(ENOTDIR, std::generic_category());
            break;
        }
        if (errno != ENOENT) return std::error_code(errno, std::generic_category());
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), folderMode) != 0) {
            const int code = errno;
            // Another thread or process made it in the meantime: theirs is as good as ours.
            if (code == EEXIST && isFolder(*folder)) continue;
            return std::error_code(code, std::generic_category());
        }
        if (::chmod(folder->c_str(), folderMode) != 0) {
            return std::error_code(errno, std::generic_category());
        }
    }
    return {};
}

int PrivateFiles::openFile(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CREAT, fileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fd;
    // A file the user does not own cannot be changed; it is still written, as before.
    ::fchmod(fd, fileMode);
    return fd;
}

}  // namespace quorel
