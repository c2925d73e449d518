#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace quorel::testing {

// Sets the process umask for the life of the object. Tests of private files set 0 so that only
// the code's own modes can make a file or folder private.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t previous_;
};

// The permission bits of `path` (st_mode & 07777), or a value no file has when it is missing.
inline mode_t permissionBits(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0177777;
    return info.st_mode & 07777;
}

}  // namespace quorel::testing
