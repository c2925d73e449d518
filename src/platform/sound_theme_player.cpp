/*
 * Plays notification sounds by starting the sound-theme player as a child process and keeps the
 * pids of the players still running. play() first reaps finished children, then spawns the program
 * with "-i" and the tone's sound name and records the pid. reap() checks each pid without blocking
 * and forgets those that ended. The destructor reaps, then sends SIGTERM to each remaining pid and
 * waits for it.
 */
#include "platform/sound_theme_player.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/child_process.h"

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
    // Reached only by a value outside the enum's named tones.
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
        // Example: PATH "/usr/bin::/bin" tries /usr/bin, skips the empty entry, then tries /bin.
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
        // Retried on EINTR, so the child is still reaped when a signal interrupts the wait.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool SoundThemePlayer::play(NotificationTone tone) {
    reap();
    if (!program_) return false;
    // The program's full path: it is never looked up again on PATH.
    const auto pid = ChildProcess::spawnQuiet({program_->string(), "-i", soundName(tone)});
    if (!pid) return false;
    running_.push_back(*pid);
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
