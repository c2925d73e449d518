#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorel {

// What the interface's windows ask of the desktop and of each other. The shell fills it; tests
// record the calls. Each may be empty (nothing happens).
struct DesktopActions {
    // Opens an address with the desktop's handler (the browser for https://).
    std::function<void(const std::string& url)> openURL;
    // Shows a folder in the desktop's file manager.
    std::function<void(const std::filesystem::path& folder)> revealFolder;
    // Opens the settings window, on the named tab when given ("general", "connection", …).
    std::function<void(const std::optional<std::string>& tab)> openSettings;
    // Opens the setup and health check, at the named step when given ("connect", …).
    std::function<void(const std::optional<std::string>& step)> openSetup;
    // Quits the application (a running recording is saved first).
    std::function<void()> quit;
};

}  // namespace quorel
