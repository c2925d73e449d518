/*
 * Builds the menu's content column from AppState and decides when a state change may rebuild it.
 * Observer callbacks arrive in changed: elapsed and level ticks update the hero in place, two
 * properties are ignored, and the rest go to requestRebuild. That call defers while the pointer
 * rests on a button, combo box or slider, unless a press in the menu fell within the grace period.
 * The poll timer then rebuilds once the pointer leaves. Each rebuild replaces the content widget,
 * fixes the view's height and then notifies the window.
 */
#include "ui/menu_view.h"

#include <QtGui/QCursor>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "controller/menu_text.h"
#include "ui/menu_banners.h"
#include "ui/menu_controls.h"
#include "ui/menu_hero.h"
#include "ui/menu_recent.h"
#include "ui/menu_widgets.h"
#include "ui/status_icon.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

using W = MenuWidgets;

// How long after a click or key press in the menu its changes show at once.
constexpr int kActionGraceMs = 1500;
// How often a waiting change checks whether the pointer left the control.
constexpr int kPointerPollMs = 150;

}  // namespace

// The filter and the observer call back into this view, so they are installed before the first
// rebuild and removed in the destructor.
MenuView::MenuView(AppState& state, DesktopActions actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)) {
    setObjectName("menuView");
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pointerPoll_.setInterval(kPointerPollMs);
    QObject::connect(&pointerPoll_, &QTimer::timeout, this, [this] {
        // The timer stops itself once nothing is pending, for example after a direct rebuild
        // cleared the flag.
        if (!pending_) {
            pointerPoll_.stop();
        } else if (!pointerRestsOnControl()) {
            rebuild();
        }
    });
    qApp->installEventFilter(this);
    observer_ = state_.addObserver([this](AppState::Property property) { changed(property); });
    rebuild();
}

MenuView::~MenuView() {
    qApp->removeEventFilter(this);
    state_.removeObserver(observer_);
}

void MenuView::setContentChanged(std::function<void()> contentChanged) {
    contentChanged_ = std::move(contentChanged);
}

// Stamps lastAction_ for presses on this view or any widget inside it. Returns false, so every
// event still reaches its target.
bool MenuView::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) lastAction_.start();
    }
    return false;
}

void MenuView::changed(AppState::Property property) {
    switch (property) {
        case AppState::Property::elapsed:
        case AppState::Property::levels:
            // In place, unless capture began (the spinner becomes the red dot) or the phase moved.
            if (hero_ && !hero_->updateLive()) requestRebuild();
            return;
        // Not shown in the menu: the meeting monitor's reading at every poll and the setup
        // window's audio check (0.1 s while it runs) would otherwise rebuild the column each time.
        case AppState::Property::liveMeetings:
        case AppState::Property::selfTest:
            return;
        default:
            requestRebuild();
    }
}

// False when the view is hidden or the pointer is over another window. Otherwise it walks from the
// widget under the pointer up to this view, and any button, combo box or slider on the way counts,
// even when the pointer is on a child inside it.
bool MenuView::pointerRestsOnControl() const {
    if (!isVisible()) return false;
    QWidget* widget = QApplication::widgetAt(QCursor::pos());
    if (!widget || !isAncestorOf(widget)) return false;
    for (; widget && widget != this; widget = widget->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QAbstractSlider*>(widget)) {
            return true;
        }
    }
    return false;
}

void MenuView::requestRebuild() {
    // lastAction_ is invalid before the first press, so no grace applies then. Example: Stop
    // clicked 300 ms ago counts as justActed, and the menu rebuilds at once with the pointer still
    // on the button.
    const bool justActed = lastAction_.isValid() && lastAction_.elapsed() < kActionGraceMs;
    if (!justActed && pointerRestsOnControl()) {
        pending_ = true;
        if (!pointerPoll_.isActive()) pointerPoll_.start();
        return;
    }
    rebuild();
}

void MenuView::rebuild() {
    // Clearing pending and stopping the poll first keeps the timer from rebuilding a second time.
    pending_ = false;
    pointerPoll_.stop();
    if (content_) {
        // The old content is hidden now but deleted by the event loop, since this can run from a
        // slot of one of its own buttons.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(UiMetrics::large, UiMetrics::medium, UiMetrics::large,
                               UiMetrics::medium);
    column->setSpacing(UiMetrics::medium);

    // The sections go in a fixed order: hero, banners, primary action, controls, messages, recent
    // recordings, footer.
    hero_ = new MenuHero(state_, content_);
    column->addWidget(hero_);
    MenuBanners::add(state_, actions_, column, content_);
    MenuControls::addPrimaryAction(state_, column, content_);
    MenuControls::addControls(state_, column, content_);
    addMessages(column);
    MenuRecent::add(state_, actions_, column, content_);
    addFooter(column);

    layout()->addWidget(content_);
    content_->show();
    // As tall as the content at the menu's width: wrapped texts take the lines they need there
    // (a size hint alone measures them at a width of its own choosing).
    setFixedHeight(layout()->totalHeightForWidth(kWidth));
    // Called only after the height is fixed, so the window sees the final size.
    if (contentChanged_) contentChanged_();
}

void MenuView::addMessages(QVBoxLayout* column) {
    // Each of the error, the warnings and the recovered notice adds its own row, so a long warning
    // list makes the menu taller.
    if (const auto& error = state_.recording().error()) {
        column->addWidget(
            W::notice("xmark.octagon.fill", Tint::red, *error, "errorNotice", content_));
    }
    for (const std::string& warning : state_.recording().warnings()) {
        column->addWidget(W::notice("exclamationmark.triangle.fill", Tint::orange, warning,
                                    "warningNotice", content_));
    }
    // The recovered notice shows only when idle, with at least one recovered recording, and until
    // it is dismissed.
    if (state_.recoveredCount() >= 1 && !state_.recoveredDismissed() &&
        state_.recording().phase() == AppState::Phase::idle) {
        auto* line = W::row();
        line->addWidget(W::notice("bandage", Tint::secondary,
                                  MenuText::recoveredNotice(state_.recoveredCount()),
                                  "recoveredNotice", content_),
                        1);
        auto* dismiss = new QToolButton(content_);
        dismiss->setObjectName("dismissRecoveredButton");
        dismiss->setIcon(StatusIcon::icon("xmark"));
        dismiss->setIconSize(QSize(UiMetrics::iconSize, UiMetrics::iconSize));
        dismiss->setAccessibleName("Dismiss notice");
        dismiss->setToolTip("Dismiss notice");
        dismiss->setAutoRaise(true);
        // Dismissing goes through the state, whose change notification then drives the rebuild
        // that removes the row.
        QObject::connect(dismiss, &QToolButton::clicked, this,
                         [this] { state_.dismissRecoveredNotice(); });
        line->addWidget(dismiss, 0, Qt::AlignTop);
        column->addLayout(line);
    }
}

void MenuView::addFooter(QVBoxLayout* column) {
    column->addWidget(W::separator(content_));
    auto* footer = W::row();
    auto* health = W::link("Health Check", "healthCheckButton", content_);
    QObject::connect(health, &QPushButton::clicked, this, [this] {
        // Health Check opens the setup window with nullopt; an empty callback makes the click do
        // nothing.
        if (actions_.openSetup) actions_.openSetup(std::nullopt);
    });
    auto* settings = W::link("Settings\u2026", "settingsButton", content_);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setToolTip("Settings (Ctrl+,)");
    QObject::connect(settings, &QPushButton::clicked, this, [this] {
        if (actions_.openSettings) actions_.openSettings(std::nullopt);
    });
    auto* quit = W::link("Quit", "quitButton", content_);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setToolTip(
        W::text(MenuText::quitHelp(state_.recording().phase() != AppState::Phase::idle)));
    QObject::connect(quit, &QPushButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });
    footer->addWidget(health);
    footer->addStretch(1);
    footer->addWidget(settings);
    footer->addWidget(quit);
    column->addLayout(footer);
}

}  // namespace quorel
