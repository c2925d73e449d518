#include "app/single_instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include <string>
#include <utility>

#include "platform/xdg_directories.h"

namespace quorel {

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SingleInstanceGuard::release() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

bool SingleInstanceGuard::acquireOrActivateExisting() {
    // Without a data folder or a usable lock file the application runs unguarded.
    const auto folder = XdgDirectories::appDataFolder();
    if (!folder) return true;
    const std::filesystem::path lockPath = *folder / kLockFileName;
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;

    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        release();
        fd_ = fd;
        // The pid is for people looking at the file; only the lock counts.
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd_, 0) == 0) (void)!pwrite(fd_, pid.data(), pid.size(), 0);
        return true;
    }

    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    // A file system that cannot lock at all is treated like a lock file that cannot be opened.
    if (!heldElsewhere) return true;
    if (const auto socketPath = InstanceWakeServer::defaultSocketPath()) {
        // A copy that is still starting may not listen yet; one that never answers is left be.
        InstanceWakeServer::requestWake(*socketPath, kWakePatience);
    }
    return false;
}

}  // namespace quorel
