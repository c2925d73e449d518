#pragma once

#include <cstdint>

namespace quorel::archive_server {

// The process's limit on open files. Every client connection holds one descriptor, so the server
// raises the soft limit to the hard one at start and sizes its connection limit from the result.
class OpenFileLimit {
  public:
    // Raises the soft limit to the hard limit where it is lower; returns the soft limit in force
    // afterwards (the old one when raising failed).
    static std::uint64_t raiseToHardLimit();
    static std::uint64_t current();
};

}  // namespace quorel::archive_server
