/*
 * Wraps posix_spawnp so that a helper starts with its standard streams on /dev/null and a reset
 * signal state, without a shell, whatever the calling thread has blocked.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace quorel {

std::optional<pid_t> ChildProcess::spawnQuiet(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    // A copy is taken because posix_spawnp wants non-const char pointers; the pointers stay valid
    // because arguments is never resized after this.
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask unblocks every signal in the child, and a full default set resets any handled
    // or ignored signal; neither setting applies unless its flag is set below.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int result =
        posix_spawnp(&pid, arguments[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno; the caller only learns that
    // no child exists.
    if (result != 0) return std::nullopt;
    return pid;
}

}  // namespace quorel
