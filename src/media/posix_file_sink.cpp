#include "media/posix_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/storage/private_files.h"

namespace quorel {

Expected<std::unique_ptr<FileSink>, int> PosixFileSink::open(const std::filesystem::path& path) {
    // Recorded audio is for the user alone: 0600 before the first byte is written.
    const int fd = PrivateFiles::openFile(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    return std::unique_ptr<FileSink>(new PosixFileSink(fd));
}

FileSink::Opener PosixFileSink::opener() {
    return [](const std::filesystem::path& path) { return open(path); };
}

PosixFileSink::~PosixFileSink() {
    if (fd_ >= 0) ::close(fd_);
}

int PosixFileSink::write(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return EBADF;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd_, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

std::int64_t PosixFileSink::seek(std::int64_t offset, int whence) {
    if (fd_ < 0) return -EBADF;
    const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return position < 0 ? -errno : static_cast<std::int64_t>(position);
}

int PosixFileSink::syncData() {
    if (fd_ < 0) return EBADF;
    int result;
    do {
        result = ::fdatasync(fd_);
    } while (result != 0 && errno == EINTR);
    return result != 0 ? errno : 0;
}

std::optional<StoreError> PosixFileSink::finish() {
    if (fd_ < 0) return StoreError{"close", EBADF};
    int result;
    do {
        result = ::fsync(fd_);
    } while (result != 0 && errno == EINTR);
    // A failed fsync means the data may be lost; it is reported, never retried as if it had
    // worked.
    std::optional<StoreError> failure;
    if (result != 0) failure = StoreError{"fsync", errno};
    // close() is not retried: Linux releases the descriptor even when it reports EINTR.
    if (::close(fd_) != 0 && !failure && errno != EINTR) failure = StoreError{"close", errno};
    fd_ = -1;
    return failure;
}

}  // namespace quorel
