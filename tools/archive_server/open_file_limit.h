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
    // The connections a server may hold with `files` open files: each may hold two descriptors
    // (its socket and, while a segment arrives, the file it goes to), and 128 more stay for the
    // listeners, the log and the store's reads. 64 when the limit is too low for that.
    static unsigned int connectionsFor(std::uint64_t files);
};

}  // namespace quorel::archive_server
