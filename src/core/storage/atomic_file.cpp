#include "core/storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/storage/private_files.h"
#include "core/util/uuid.h"

namespace quorel {
namespace {

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Linux flushes the drive's write cache with fsync; a failed fsync means the data may be lost
// and is reported, never retried as if it had worked.
int fsyncRetrying(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// close() must not be retried on Linux: the descriptor is released even when it reports EINTR.
void closeOnce(int fd) {
    ::close(fd);
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::filesystem::path AtomicFile::temporaryPath(const std::filesystem::path& target) {
    std::string name = ".";
    name += target.filename().string();
    name += ".";
    name += Uuid::random().upperString();
    name += ".tmp";
    return folderOf(target) / name;
}

std::optional<StoreError> AtomicFile::write(std::string_view data,
                                            const std::filesystem::path& path,
                                            Durability durability) {
    const bool flush = durability == Durability::immediate;
    const std::filesystem::path temporary = temporaryPath(path);
    // A fresh file each time, so a replaced file is private from then on even if an older one
    // was not.
    const int fd = PrivateFiles::openFile(temporary, O_WRONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) return StoreError{"open", errno};

    std::optional<StoreError> failure;
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = StoreError{"write", n == 0 ? EIO : errno};
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!failure && flush && fsyncRetrying(fd) != 0) failure = StoreError{"fsync", errno};
    closeOnce(fd);

    if (failure) {
        ::unlink(temporary.c_str());
        return failure;
    }
    int renamed;
    do {
        renamed = ::rename(temporary.c_str(), path.c_str());
    } while (renamed != 0 && errno == EINTR);
    if (renamed != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return StoreError{"rename", code};
    }
    if (!flush) return std::nullopt;
    return syncFolder(folderOf(path));
}

std::optional<StoreError> AtomicFile::syncFile(const std::filesystem::path& path) {
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return StoreError{"open", errno};
    std::optional<StoreError> failure;
    if (fsyncRetrying(fd) != 0) failure = StoreError{"fsync", errno};
    closeOnce(fd);
    return failure;
}

std::optional<StoreError> AtomicFile::syncFolder(const std::filesystem::path& path) {
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return StoreError{"open folder", errno};
    std::optional<StoreError> failure;
    if (fsyncRetrying(fd) != 0) failure = StoreError{"fsync folder", errno};
    closeOnce(fd);
    return failure;
}

}  // namespace quorel
