#pragma once

#include <QtWidgets/QSystemTrayIcon>

#include <functional>
#include <string>

#include "controller/app_state.h"

namespace quorel {

// The icon in the desktop's tray (StatusNotifierItem, or XEmbed where the host only speaks that):
// its symbol and its tooltip follow the controller's state — the accessibility label, and the
// compact clock while audio is being recorded. Activating it calls `onActivate` with the place
// of the click (or of the icon) on the screen.
class TrayIcon {
  public:
    TrayIcon(AppState& state, std::function<void(const QPoint& anchor)> onActivate);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void show();
    bool isVisible() const { return icon_.isVisible(); }
    // What the icon shows now: the symbol name and the tooltip.
    const std::string& symbol() const { return symbol_; }
    const std::string& tooltip() const { return tooltip_; }
    QSystemTrayIcon& icon() { return icon_; }

  private:
    void update();

    AppState& state_;
    QSystemTrayIcon icon_;
    int observer_ = 0;
    std::string symbol_;
    std::string tooltip_;
};

}  // namespace quorel
