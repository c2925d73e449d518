#pragma once

#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QPoint;

namespace quorel {

class MenuView;

// The window that holds the menu. Beside a tray icon it is a frameless popup opened at the icon
// and closed by a click elsewhere; without a tray host it is a small normal window the user can
// keep open, move and close. Either way it is as tall as its content, at every change.
class MenuWindow : public QWidget {
  public:
    enum class Style { popup, window };

    MenuWindow(AppState& state, DesktopActions actions, Style style, QWidget* parent = nullptr);

    Style style() const { return style_; }
    MenuView& view() { return *view_; }

    // Opens the popup next to `anchor` (the icon's position in screen coordinates), kept whole
    // on the screen that holds the anchor and clear of `keepClear` (the recording pill's frame
    // while it shows) where there is room.
    void openAt(const QPoint& anchor, const std::optional<QRect>& keepClear = std::nullopt);
    // Shows and raises the normal window.
    void openAsWindow();

  private:
    void fitContent();
    QRect screenArea(const QPoint& point) const;

    Style style_;
    MenuView* view_ = nullptr;
    bool opensUpwards_ = false;
};

}  // namespace quorel
