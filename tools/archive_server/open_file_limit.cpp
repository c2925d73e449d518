/*
 * Reads and raises the process's RLIMIT_NOFILE and turns a file limit into a connection limit; 0
 * stands for a limit that could not be read.
 */
#include "archive_server/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace quorel::archive_server {

std::uint64_t OpenFileLimit::raiseToHardLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t old = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return old;
    }
    return limit.rlim_cur;
}

std::uint64_t OpenFileLimit::current() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur;
}

unsigned int OpenFileLimit::connectionsFor(std::uint64_t files) {
    if (files <= 256) return 64;
    // Example: 4096 files give (4096 - 128) / 2 = 1984 connections, and 257 files give 64. The
    // result is capped at 1048576.
    return static_cast<unsigned int>(std::min<std::uint64_t>((files - 128) / 2, 1u << 20));
}

}  // namespace quorel::archive_server
