#include "platform/sound_theme_player.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace quorel {

const char* SoundThemePlayer::soundName(NotificationTone tone) {
    switch (tone) {
        case NotificationTone::started:
            return "message-new-instant";
        case NotificationTone::saved:
            return "complete";
        case NotificationTone::alert:
            return "dialog-warning";
    }
    return "dialog-warning";
}

std::optional<std::filesystem::path> SoundThemePlayer::defaultProgram() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) continue;  // the current folder is never searched
        const std::filesystem::path candidate = std::filesystem::path(folder) / kProgramName;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

SoundThemePlayer::SoundThemePlayer(std::optional<std::filesystem::path> program)
    : program_(std::move(program)) {}

SoundThemePlayer::~SoundThemePlayer() {
    reap();
    for (const pid_t pid : running_) {
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool SoundThemePlayer::play(NotificationTone tone) {
    reap();
    if (!program_) return false;
    std::string program = program_->string();
    std::string option = "-i";
    std::string name = soundName(tone);
    char* argv[] = {program.data(), option.data(), name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    // The player starts with no signal blocked or ignored, whatever this thread's mask is.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return false;
    running_.push_back(pid);
    return true;
}

void SoundThemePlayer::reap() {
    std::erase_if(running_, [](pid_t pid) {
        int status = 0;
        // Ended (reaped now) or no longer ours to wait for.
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

}  // namespace quorel
