#include "ui/menu_window.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "ui/menu_view.h"

namespace quorel {
namespace {

constexpr int kWidth = 360;

}  // namespace

MenuWindow::MenuWindow(AppState& state, DesktopActions actions, Style style, QWidget* parent)
    : QWidget(parent, style == Style::popup ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window),
      style_(style) {
    setObjectName("menuWindow");
    setWindowTitle("Quorel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new MenuView(state, std::move(actions), this);
    layout->addWidget(view_);
    setFixedWidth(kWidth);
}

void MenuWindow::openAt(const QPoint& anchor) {
    adjustSize();
    const QSize size = sizeHint().expandedTo(QSize(kWidth, 100));
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Below the icon when it sits in the upper half (a top panel), above it otherwise; centred on
    // it horizontally; always inside the screen's free area.
    int x = anchor.x() - size.width() / 2;
    int y = anchor.y() < area.center().y() ? anchor.y() + 8 : anchor.y() - size.height() - 8;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width() + 1));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height() + 1));
    move(x, y);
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
