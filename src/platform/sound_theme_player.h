#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "core/notification/notification_tone.h"

namespace quorel {

// Plays the sounds of notifications from the desktop's freedesktop sound theme with
// canberra-gtk-play: started → "message-new-instant", saved → "complete", alert →
// "dialog-warning". Without the player nothing is played. The player is started without a shell
// and never waited for; finished players are reaped by reap(), and the destructor ends and reaps
// the ones still running. Used on one thread.
class SoundThemePlayer {
  public:
    static constexpr const char* kProgramName = "canberra-gtk-play";

    // The sound-theme name of a tone.
    static const char* soundName(NotificationTone tone);
    // canberra-gtk-play on PATH, when it is installed.
    static std::optional<std::filesystem::path> defaultProgram();

    // `program` absent: plays nothing. Tests give a program of their own; it is started as
    // `program -i NAME`.
    explicit SoundThemePlayer(std::optional<std::filesystem::path> program);
    ~SoundThemePlayer();
    SoundThemePlayer(const SoundThemePlayer&) = delete;
    SoundThemePlayer& operator=(const SoundThemePlayer&) = delete;

    bool available() const { return program_.has_value(); }
    // Starts playing the tone's sound and returns; false when nothing could be started.
    bool play(NotificationTone tone);
    // Collects the players that have ended.
    void reap();

  private:
    std::optional<std::filesystem::path> program_;
    std::vector<pid_t> running_;
};

}  // namespace quorel
