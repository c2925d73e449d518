#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// The application that a desktop started a process as, read from the name of the systemd unit
// that holds it. Desktops name these units "app[-<launcher>]-<id>-<random>.scope" or
// "app[-<launcher>]-<id>[@<random>].service", where <id> is the desktop-file id (or the Flatpak
// application id for the launcher "flatpak") with its dashes escaped as \x2d.
struct AppUnitName {
    std::string launcher;  // empty when the name has none
    std::string appId;     // unescaped, without a ".desktop" ending

    bool isFlatpak() const { return launcher == "flatpak"; }

    // One unit name such as "app-gnome-firefox\x2desr-4711.scope".
    static std::optional<AppUnitName> parse(std::string_view unit);
    // The innermost application unit on the process's control-group paths (the text of
    // /proc/PID/cgroup); the unified hierarchy ("0::") is preferred over older ones.
    static std::optional<AppUnitName> fromControlGroups(std::string_view controlGroups);
    // Undoes systemd's \xNN escapes; malformed escapes stay as they are.
    static std::string unescape(std::string_view text);

    bool operator==(const AppUnitName&) const = default;
};

}  // namespace quorel
