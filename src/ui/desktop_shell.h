#pragma once

#include <QtCore/QPoint>

class QWindow;

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

namespace quorel {

class MenuWindow;
class RecordingPill;
class SettingsWindow;
class SetupWindow;
class TrayIcon;
class TrayHostWatch;

// The application's face on the desktop: the tray icon and its menu window, or, without a tray
// host, the menu in a small normal window; and the other windows the menu opens. It owns them
// all and only observes the controller.
class DesktopShell {
  public:
    // What the shell cannot do itself: the desktop's address handler and quitting.
    struct Hooks {
        std::function<void(const std::string& url)> openURL;
        std::function<void()> quit;
        // Prepares the recording pill's window before it shows (a place on every desktop).
        std::function<void(QWindow& window)> preparePillWindow;
        // Opens the desktop's sound settings (the pill's silence warning).
        std::function<void()> openSoundSettings;
    };

    DesktopShell(AppState& state, Hooks hooks);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Shows the tray icon, or the menu window when the desktop has no tray host.
    void start();
    // A second start of the program: the setup and health check opens, and the menu window when
    // there is no tray icon to click.
    void reopen();

    void openMenu(const QPoint& anchor);
    void openSettings(const std::optional<std::string>& tab);
    void openSetup(const std::optional<std::string>& step);

    // The tray host went away: the menu moves into a normal window, opened at once.
    void trayHostLost();

    bool hasTray() const { return tray_ != nullptr; }
    TrayIcon* tray() { return tray_.get(); }
    MenuWindow* menuWindow() { return menu_.get(); }
    // Absent until first opened.
    SettingsWindow* settingsWindow() { return settings_.get(); }
    SetupWindow* setupWindow() { return setup_.get(); }
    RecordingPill* pill() { return pill_.get(); }
    const DesktopActions& actions() const { return actions_; }

  private:
    AppState& state_;
    Hooks hooks_;
    DesktopActions actions_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<TrayHostWatch> trayWatch_;
    std::unique_ptr<MenuWindow> menu_;
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<SetupWindow> setup_;
    std::unique_ptr<RecordingPill> pill_;
};

}  // namespace quorel
