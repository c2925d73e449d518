/*
 * Hosts the menu view in a window that is either a frameless popup placed at an anchor or a normal
 * top-level window, and keeps it exactly as tall as the view. The constructor wraps MenuView in a
 * margin-free fixed-size layout and has the view call fitContent whenever its content changes.
 * openAt records whether the popup opens upwards, so later refits grow away from the anchor.
 */
#include "ui/menu_window.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QVBoxLayout>

#include "ui/menu_placement.h"
#include "ui/menu_view.h"

namespace quorel {

MenuWindow::MenuWindow(AppState& state, DesktopActions actions, Style style, QWidget* parent)
    : QWidget(parent, style == Style::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window),
      style_(style) {
    setObjectName("menuWindow");
    setWindowTitle("Quorel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the content's height; the user does not resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new MenuView(state, std::move(actions), this);
    layout->addWidget(view_);
    view_->setContentChanged([this] { fitContent(); });
    fitContent();
}

QRect MenuWindow::screenArea(const QPoint& point) const {
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    // With no screen at all, a fixed rectangle is used as the area.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

void MenuWindow::fitContent() {
    const QSize wanted = sizeHint();
    // A hidden popup or the window style only resizes; openAt places the popup when it shows.
    if (style_ == Style::popup && isVisible()) {
        // Grow or shrink away from the icon, so the edge at the icon stays put.
        const QRect area = screenArea(geometry().center());
        setGeometry(MenuPlacement::refit(geometry(), wanted.height(), opensUpwards_, area));
        return;
    }
    resize(wanted);
}

void MenuWindow::openAt(const QPoint& anchor, const std::optional<QRect>& keepClear) {
    const QSize size = sizeHint();
    const QRect area = screenArea(anchor);
    // Anchors at or below the area's centre open upwards, and the flag is kept for fitContent's
    // refits.
    opensUpwards_ = anchor.y() >= area.center().y();
    setGeometry(MenuPlacement::popupFrame(anchor, size, area, keepClear));
    show();
    raise();
    activateWindow();
}

void MenuWindow::openAsWindow() {
    show();
    raise();
    activateWindow();
}

}  // namespace quorel
