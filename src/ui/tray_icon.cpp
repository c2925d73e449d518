/*
 * Keeps a QSystemTrayIcon in step with AppState. On each state notification it recomputes the
 * symbol and tooltip through MenuBarStatus and hands them to the icon only when they changed.
 * Activation goes to the caller's callback with a screen point to anchor to. The observer is added
 * in the constructor and removed in the destructor, so the state must outlive this object.
 */
#include "ui/tray_icon.h"

#include <QtGui/QCursor>

#include "controller/clock_text.h"
#include "controller/menu_bar_status.h"
#include "ui/status_icon.h"

namespace quorel {

TrayIcon::TrayIcon(AppState& state, std::function<void(const QPoint& anchor)> onActivate)
    : state_(state) {
    QObject::connect(
        &icon_, &QSystemTrayIcon::activated,
        [this, onActivate = std::move(onActivate)](QSystemTrayIcon::ActivationReason reason) {
            // Only a single click, a context click and a double click go on to the callback; every
            // other activation reason is ignored.
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context &&
                reason != QSystemTrayIcon::DoubleClick) {
                return;
            }
            // The icon's geometry is known with XEmbed only; otherwise the pointer
            // is where the user clicked.
            const QRect geometry = icon_.geometry();
            const QPoint anchor = geometry.isValid() ? geometry.center() : QCursor::pos();
            if (onActivate) onActivate(anchor);
        });
    observer_ = state_.addObserver([this](AppState::Property) { update(); });
    // Runs once so the icon has a symbol and tooltip before the first state change.
    update();
}

TrayIcon::~TrayIcon() {
    state_.removeObserver(observer_);
}

void TrayIcon::show() {
    icon_.show();
}

void TrayIcon::update() {
    const auto inputs = MenuBarStatus::from(state_);
    const std::string symbol = MenuBarStatus::symbol(inputs);
    std::string tooltip = MenuBarStatus::label(inputs);
    // While audio is captured, the tooltip carries the elapsed time after the label.
    if (state_.recording().isCapturing())
        tooltip += " \u2014 " + ClockText::compactClock(state_.recording().elapsed());
    // Comparing with the last values keeps a notification that changes neither from re-rendering
    // the icon or resetting the tooltip.
    if (symbol != symbol_) {
        symbol_ = symbol;
        icon_.setIcon(StatusIcon::trayIcon(symbol_));
    }
    if (tooltip != tooltip_) {
        tooltip_ = tooltip;
        icon_.setToolTip(QString::fromStdString(tooltip_));
    }
}

}  // namespace quorel
