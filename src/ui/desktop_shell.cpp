/*
 * Builds and owns the application's windows on the desktop. The constructor fills the shared
 * DesktopActions with lambdas that route to the hooks or back into this shell. start() must run
 * once afterwards: it creates the recording pill, then either a tray icon with a popup menu or,
 * with no system tray, a menu in a normal window. A session-bus watch on the tray host switches
 * the popup arrangement to the window one when the host unregisters. The settings and setup
 * windows are created on first request and kept for reuse.
 */
#include "ui/desktop_shell.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusServiceWatcher>
#include <QtWidgets/QSystemTrayIcon>

#include "ui/menu_view.h"
#include "ui/menu_window.h"
#include "ui/recording_pill.h"
#include "ui/settings_window.h"
#include "ui/setup_window.h"
#include "ui/tray_icon.h"

namespace quorel {

// Watches the StatusNotifierItem host on the session bus: when it leaves (the panel crashed or was
// removed), the icon has nowhere to show.
class TrayHostWatch {
  public:
    // The callback is moved into the connection's lambda, so it lives as long as watcher_ does. It
    // runs on every unregistration of the watched name.
    explicit TrayHostWatch(std::function<void()> lost)
        : watcher_("org.kde.StatusNotifierWatcher", QDBusConnection::sessionBus(),
                   QDBusServiceWatcher::WatchForUnregistration) {
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered,
                         [lost = std::move(lost)](const QString&) { lost(); });
    }

  private:
    QDBusServiceWatcher watcher_;
};

// Every action captures this, so none may be called after the shell is destroyed. The URL and quit
// actions do nothing when their hook is empty.
DesktopShell::DesktopShell(AppState& state, Hooks hooks) : state_(state), hooks_(std::move(hooks)) {
    actions_.openURL = [this](const std::string& url) {
        if (hooks_.openURL) hooks_.openURL(url);
    };
    // The file manager is reached through the desktop's handler for folders.
    actions_.revealFolder = [this](const std::filesystem::path& folder) {
        if (!hooks_.openURL) return;
        hooks_.openURL(
            QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString());
    };
    actions_.openSettings = [this](const std::optional<std::string>& tab) { openSettings(tab); };
    actions_.openSetup = [this](const std::optional<std::string>& step) { openSetup(step); };
    actions_.quit = [this] {
        if (hooks_.quit) hooks_.quit();
    };
}

DesktopShell::~DesktopShell() {
    // The pill is shut down before anything is released. The rest are released in this explicit
    // order rather than in reverse declaration order; here the tray watch goes before the menu and
    // the tray.
    if (pill_) pill_->shutdown();
    pill_.reset();
    setup_.reset();
    settings_.reset();
    trayWatch_.reset();
    menu_.reset();
    tray_.reset();
}

void DesktopShell::start() {
    RecordingPill::Hooks pillHooks;
    pillHooks.prepareWindow = hooks_.preparePillWindow;
    pillHooks.openSoundSettings = hooks_.openSoundSettings;
    pill_ = std::make_unique<RecordingPill>(state_, std::move(pillHooks));
    pill_->update();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        menu_ = std::make_unique<MenuWindow>(state_, actions_, MenuWindow::Style::popup);
        tray_ =
            std::make_unique<TrayIcon>(state_, [this](const QPoint& anchor) { openMenu(anchor); });
        tray_->show();
        if (QDBusConnection::sessionBus().isConnected()) {
            // The watch exists only with a connected session bus. Without one, the tray stays in
            // place even if its host leaves.
            trayWatch_ = std::make_unique<TrayHostWatch>([this] {
                // Leave the signal's delivery before the watch goes away.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [this] { trayHostLost(); }, Qt::QueuedConnection);
            });
        }
        return;
    }
    // No tray host (GNOME without an extension, a bare window manager): the menu lives in a
    // normal window instead.
    menu_ = std::make_unique<MenuWindow>(state_, actions_, MenuWindow::Style::window);
    menu_->openAsWindow();
}

void DesktopShell::trayHostLost() {
    // Once tray_ is gone, a repeated notice returns here at once. Releasing the watch inside this
    // queued call happens outside its signal's delivery.
    if (!tray_) return;
    trayWatch_.reset();
    tray_.reset();
    menu_ = std::make_unique<MenuWindow>(state_, actions_, MenuWindow::Style::window);
    menu_->openAsWindow();
}

void DesktopShell::reopen() {
    // With a tray, clicking the icon is how the menu opens, so only a window-style menu is
    // reopened here. The setup window opens in both cases.
    if (!tray_ && menu_) menu_->openAsWindow();
    openSetup(std::nullopt);
}

void DesktopShell::openMenu(const QPoint& anchor) {
    if (!menu_) return;
    // A window-style menu ignores the anchor. A popup toggles, so a second click while it is
    // visible hides it.
    if (menu_->style() == MenuWindow::Style::window) {
        menu_->openAsWindow();
        return;
    }
    if (menu_->isVisible()) {
        menu_->hide();
        return;
    }
    // Clear of the recording pill, which sits near the top-right corner by default, like many
    // tray icons.
    std::optional<QRect> pill;
    if (pill_ && pill_->window() && pill_->window()->isVisible()) {
        pill = pill_->window()->frameGeometry();
    }
    menu_->openAt(anchor, pill);
}

namespace {

void bringForward(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

void DesktopShell::openSettings(const std::optional<std::string>& tab) {
    // A popup menu is hidden before another window comes forward; a window-style menu stays open.
    if (menu_ && menu_->style() == MenuWindow::Style::popup) menu_->hide();
    if (!settings_) settings_ = std::make_unique<SettingsWindow>(state_, actions_);
    // Without a tab, a reused window keeps whichever tab it last showed.
    if (tab) settings_->showTab(*tab);
    bringForward(*settings_);
}

void DesktopShell::openSetup(const std::optional<std::string>& step) {
    if (menu_ && menu_->style() == MenuWindow::Style::popup) menu_->hide();
    if (!setup_) setup_ = std::make_unique<SetupWindow>(state_, actions_);
    if (step) setup_->showStep(*step);
    bringForward(*setup_);
}

}  // namespace quorel
