// The tray icon on a real X server with a tray host on a private session bus: the icon registers
// as a StatusNotifierItem, activating it opens the menu window beside the pointer (where the
// host's panel is), and a screenshot of the screen is kept as an artefact.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>

#include <fstream>
#include <sstream>

#include "support/private_session_bus.h"
#include "support/private_x_server.h"
#include "support/process_run.h"
#include "support/pumped_main_loop.h"
#include "support/sound_server.h"
#include "ui/desktop_shell.h"
#include "ui/menu_window.h"
#include "ui/tray_icon.h"

namespace quorel::testing {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs Qt's events until `done` or the limit.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::filesystem::path artefactFolder() {
    const char* configured = std::getenv("QUOREL_TEST_ARTEFACTS");
    std::filesystem::path folder = configured ? configured : std::filesystem::current_path();
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(TrayOnX11, TheIconRegistersAndOpensTheMenuBesideThePointer) {
    PrivateXServer display("1280x800x24");
    QUOREL_REQUIRE_X_SERVER(display);
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.started()) << bus.log();
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    TestFolder folder;
    const auto watcherLog = folder.path() / "watcher.jsonl";
    ProcessRun watcher("/usr/bin/python3", folder,
                       {QUOREL_TEST_SUPPORT "/status_notifier_watcher.py", watcherLog.string()},
                       "watcher", {});
    ASSERT_TRUE(
        eventually([&] { return readAll(watcherLog).find("\"ready\"") != std::string::npos; }, 10s))
        << "the tray host did not start: " << readAll(folder.path() / "watcher.err");

    static int argc = 1;
    static char name[] = "quorel";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    PumpedMainLoop loop;
    AppState state(loop, AppState::PreviewState::recordingMeeting);
    DesktopShell shell(state, {});
    shell.start();
    ASSERT_TRUE(shell.hasTray());
    EXPECT_EQ(shell.tray()->symbol(), "record.circle.fill");
    EXPECT_EQ(shell.tray()->tooltip(), "Quorel: recording Zoom \u2014 12:34");

    // The item registers with the host.
    std::string service, path;
    ASSERT_TRUE(processUntil(
        [&] {
            const std::string log = readAll(watcherLog);
            const auto at = log.find("\"service\"");
            if (at == std::string::npos) return false;
            const auto line = nlohmann::json::parse(
                log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1));
            service = line["service"];
            path = line["path"];
            return true;
        },
        10s))
        << "the icon never registered with the tray host";

    // What the tray host draws: the icon's own pixels, in colour (red while recording), never an
    // empty or black square.
    // (The reader runs beside the event loop, which answers its property request.)
    ProcessRun reader("/usr/bin/python3", folder,
                      {QUOREL_TEST_SUPPORT "/tray_icon_pixels.py", service, path}, "pixels", {});
    ASSERT_TRUE(processUntil([&] { return reader.out().find('}') != std::string::npos; }, 10s))
        << "the icon's pixels could not be read: " << reader.err();
    const std::string pixels = reader.out();
    const auto image = nlohmann::json::parse(pixels);
    EXPECT_GE(image["width"].get<int>(), 16) << pixels;
    EXPECT_GT(image["painted"].get<int>(), 40) << pixels;
    EXPECT_GT(image["spread"].get<int>(), 100) << "not in colour: " << pixels;

    // A click on the icon in a top panel: the pointer is there, the menu opens below it.
    ASSERT_EQ(runCommand({"xdotool", "mousemove", "700", "12"}).exitCode, 0);
    MenuWindow* menu = shell.menuWindow();
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->isVisible());
    QElapsedTimer clicked;
    clicked.start();
    ProcessRun activate("/usr/bin/dbus-send", folder,
                        {"--session", "--type=method_call", "--dest=" + service, path,
                         "org.kde.StatusNotifierItem.Activate", "int32:700", "int32:12"},
                        "activate", {});
    ASSERT_TRUE(processUntil([&] { return menu->isVisible() && menu->isActiveWindow(); }, 10s))
        << "the menu did not open";
    const auto openedMs = clicked.elapsed();
    std::cout << "menu window opened " << openedMs << " ms after the activation was sent"
              << std::endl;
    const QRect frame = menu->frameGeometry();
    EXPECT_LE(frame.top(), 40) << "below the top panel";
    EXPECT_TRUE(frame.left() <= 700 && 700 <= frame.right())
        << "under the pointer: " << frame.left() << ".." << frame.right() << " cursor "
        << QCursor::pos().x() << "," << QCursor::pos().y();
    EXPECT_EQ(menu->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);

    // A screenshot of the whole screen with the menu open.
    processUntil([] { return false; }, 300ms);
    const auto shot = artefactFolder() / "tray-menu-open.png";
    const auto taken =
        runCommand({"import", "-display", display.display(), "-window", "root", shot.string()});
    ASSERT_EQ(taken.exitCode, 0) << taken.err;
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 2000u);

    // A second activation closes it again.
    ProcessRun again("/usr/bin/dbus-send", folder,
                     {"--session", "--type=method_call", "--dest=" + service, path,
                      "org.kde.StatusNotifierItem.Activate", "int32:700", "int32:12"},
                     "activate-again", {});
    EXPECT_TRUE(processUntil([&] { return !menu->isVisible(); }, 10s));

    // The panel goes away: the menu moves into a normal window that opens by itself.
    watcher.signal(SIGTERM);
    watcher.exitCode();
    ASSERT_TRUE(processUntil([&] { return !shell.hasTray(); }, 10s)) << "the loss went unnoticed";
    ASSERT_NE(shell.menuWindow(), nullptr);
    EXPECT_EQ(shell.menuWindow()->style(), MenuWindow::Style::window);
    EXPECT_TRUE(processUntil([&] { return shell.menuWindow()->isVisible(); }, 5s));
}

}  // namespace
}  // namespace quorel::testing
