#pragma once

#include <chrono>
#include <string_view>

#include "app/instance_wake_server.h"

namespace quorel {

// Makes sure only one copy of the application runs per user: an exclusive flock on
// ".quorel.lock" in the data folder, held for as long as the guard lives. A second copy finds the
// lock taken, wakes the first one and is told not to start.
class SingleInstanceGuard {
  public:
    static constexpr std::string_view reopenNotification = InstanceWakeServer::kWakeRequest;
    static constexpr std::string_view kLockFileName = ".quorel.lock";
    // How long a refused copy keeps trying to reach a first copy that is still starting.
    static constexpr std::chrono::milliseconds kWakePatience{1000};

    SingleInstanceGuard() = default;
    // Unlocks and closes the lock file.
    ~SingleInstanceGuard();
    SingleInstanceGuard(SingleInstanceGuard&& other) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&& other) noexcept;
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True: this process holds the lock, or the lock file cannot be had at all, and may start.
    // False: another copy holds it and has been asked to show itself.
    bool acquireOrActivateExisting();

    // The locked file's descriptor; -1 when no lock file is open.
    int fd() const { return fd_; }

  private:
    void release();

    int fd_ = -1;
};

}  // namespace quorel
