#pragma once

#include <signal.h>
#include <spawn.h>

namespace quorel::testing {

// posix_spawn attributes for a child process that starts clean: no signal blocked and every
// signal at its default action, whatever the test process blocked or ignored.
class CleanSpawnAttributes {
  public:
    CleanSpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~CleanSpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
    CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

}  // namespace quorel::testing
