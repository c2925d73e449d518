#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quorel {

// Starts helper programs (sound players, the desktop's URL handler) the way a desktop program
// should: without a shell, standard input and output on /dev/null, and a clean signal state —
// nothing blocked or ignored, whatever the calling thread has blocked (the application blocks
// its termination signals in every thread to read them from a signalfd).
class ChildProcess {
  public:
    // Starts argv[0] with `argv` (looked up on PATH when it has no slash); the child's pid, or
    // absent when it could not be started. The caller reaps it.
    static std::optional<pid_t> spawnQuiet(const std::vector<std::string>& argv);
};

}  // namespace quorel
