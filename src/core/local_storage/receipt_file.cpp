/*
 * Reads a recording's upload receipt through one descriptor and keeps that descriptor open. It
 * stores the device, inode and modification time that fstat reported, so that isCurrent() can
 * later compare them with whatever the path resolves to. read() never throws. An open, type or
 * read error gives a receipt with no descriptor and no states, while undecodable content keeps the
 * descriptor but no states. A move hands over the descriptor and leaves -1 behind, and the
 * destructor closes whatever is still held.
 */
#include "core/local_storage/receipt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "core/upload/upload_state_codec.h"

namespace quorel {
namespace {

// The whole content behind `fd`, or absent on a read error.
std::optional<std::string> readAll(int fd) {
    // Reads in 16 KiB chunks until read() returns 0. EINTR restarts the read, and any other error
    // throws away the bytes gathered so far.
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (count == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

Timestamp timestampOf(const struct timespec& time) {
    using namespace std::chrono;
    // Adds the seconds and nanoseconds as one duration, then truncates to microseconds: 5 s plus
    // 1,999 ns gives 5,000,001 µs.
    return Timestamp(duration_cast<microseconds>(seconds(time.tv_sec) + nanoseconds(time.tv_nsec)));
}

}  // namespace

ReceiptFile ReceiptFile::read(const std::filesystem::path& folder) {
    ReceiptFile receipt;
    receipt.path_ = folder / UploadState::fileName;
    int fd;
    do {
        fd = ::open(receipt.path_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A missing file leaves fd_ at -1. isCurrent() is then false and modifiedAt() is absent.
    if (fd < 0) return receipt;
    struct stat info {};
    // fstat runs on the open descriptor, not on the path, so the stored identity is that of the
    // file actually read. A directory or other non-regular file counts as no receipt.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return receipt;
    }
    const auto bytes = readAll(fd);
    if (!bytes) {
        ::close(fd);
        return receipt;
    }
    receipt.fd_ = fd;
    receipt.device_ = info.st_dev;
    receipt.inode_ = info.st_ino;
    receipt.modifiedAt_ = timestampOf(info.st_mtim);
    // Undecodable content still keeps the descriptor and identity, so isCurrent() can be true
    // while there are no states.
    if (auto decoded = UploadStateCodec::decode(*bytes))
        receipt.states_ = std::move(decoded).value();
    return receipt;
}

ReceiptFile::ReceiptFile(ReceiptFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      modifiedAt_(other.modifiedAt_),
      states_(std::move(other.states_)) {}

ReceiptFile& ReceiptFile::operator=(ReceiptFile&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor this object held before it takes over the other's.
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        modifiedAt_ = other.modifiedAt_;
        states_ = std::move(other.states_);
    }
    return *this;
}

ReceiptFile::~ReceiptFile() {
    // close() is not retried on Linux: the descriptor is released even when it reports EINTR.
    if (fd_ >= 0) ::close(fd_);
}

UploadState ReceiptFile::state(const std::string& server) const {
    const auto it = states_.find(server);
    if (it == states_.end()) return UploadState(server);
    UploadState state = it->second;
    // As UploadStore::load: the entry's key is what was asked for.
    state.server = server;
    return state;
}

bool ReceiptFile::isCurrent() const {
    if (fd_ < 0) return false;
    struct stat info {};
    // stat follows the name as it is now. A file renamed over it has a different inode, which
    // gives false.
    if (::stat(path_.c_str(), &info) != 0) return false;
    return info.st_dev == device_ && info.st_ino == inode_;
}

}  // namespace quorel
