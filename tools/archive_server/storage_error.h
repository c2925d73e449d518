#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorel::archive_server {

// A failed file-system call in the store: what was being done, to which path, and the errno.
class StorageError : public std::runtime_error {
  public:
    StorageError(const std::string& action, const std::string& path, int code)
        : std::runtime_error(action + " " + path + ": " + std::strerror(code)), code_(code) {}

    int code() const { return code_; }
    // Out of space or quota: the disk, not the request, is the problem.
    bool isFull() const { return code_ == ENOSPC || code_ == EDQUOT; }

  private:
    int code_;
};

}  // namespace quorel::archive_server
