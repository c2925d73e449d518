#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/launch_at_login.h"

namespace quorel {

class AppLogger;

// The login item as an XDG autostart entry: the file "quorel.desktop" in
// $XDG_CONFIG_HOME/autostart, which the desktop reads at login. It runs the program by its
// absolute path, with no arguments, so the application starts as the user would start it.
//
// The status is read from that file: `enabled` when it exists, is not switched off (neither
// "Hidden=true" nor "X-GNOME-Autostart-enabled=false", the desktop's own way of turning an entry
// off) and its Exec command runs this program; `notRegistered` otherwise, also for an entry that
// runs some other program (enabling replaces it); `unavailable` without a config folder or
// without the program's own path. Enabling writes the file atomically; disabling removes it
// (a missing file is success).
class AutostartLaunchAtLogin final : public LaunchAtLogin {
  public:
    static constexpr std::string_view kFileName = "quorel.desktop";

    // The entry in configHome/autostart for `executable`; when either is absent the login item is
    // unavailable. Reads the status at once. Reports go to `logger` (category "lifecycle").
    AutostartLaunchAtLogin(std::optional<std::filesystem::path> configHome,
                           std::optional<std::filesystem::path> executable, AppLogger& logger);
    // XdgDirectories::configHome(), runningExecutable() and the process's logger.
    AutostartLaunchAtLogin();

    // The running program's absolute path, read from /proc/self/exe; absent when unreadable.
    static std::optional<std::filesystem::path> runningExecutable();
    // The whole file that starts `executable` at login.
    static std::string entryText(const std::filesystem::path& executable);

    // configHome/autostart/quorel.desktop; absent without a config folder.
    std::optional<std::filesystem::path> entryPath() const;

    Status status() const override { return status_; }
    std::optional<std::string> lastError() const override { return lastError_; }
    void refresh() override;
    void setEnabled(bool on) override;

  private:
    Status readStatus() const;
    // The failed step's description, or nothing on success.
    std::optional<std::string> write() const;
    std::optional<std::string> remove() const;

    std::optional<std::filesystem::path> configHome_;
    std::optional<std::filesystem::path> executable_;
    AppLogger& logger_;
    Status status_ = Status::unavailable;
    std::optional<std::string> lastError_;
};

}  // namespace quorel
