#pragma once

#include <QtWidgets/QWidget>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QPoint;

namespace quorel {

class MenuView;

// The window that holds the menu. Beside a tray icon it is a frameless popup opened at the icon
// and closed by a click elsewhere; without a tray host it is a small normal window the user can
// keep open, move and close.
class MenuWindow : public QWidget {
  public:
    enum class Style { popup, window };

    MenuWindow(AppState& state, DesktopActions actions, Style style, QWidget* parent = nullptr);

    Style style() const { return style_; }
    MenuView& view() { return *view_; }

    // Opens the popup next to `anchor` (the icon's position in screen coordinates), kept whole
    // on the screen that holds the anchor.
    void openAt(const QPoint& anchor);
    // Shows and raises the normal window.
    void openAsWindow();

  private:
    Style style_;
    MenuView* view_ = nullptr;
};

}  // namespace quorel
