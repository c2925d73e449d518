// The recording pill on a real X server (a private Xvfb): it appears when a recording starts,
// asks to be on every desktop and never takes the keyboard focus from the window the user works
// in. A screenshot of the screen is left in the test's output folder (QUOREL_TEST_ARTEFACTS, or
// the working folder).

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "controller/app_state_fixture.h"
#include "platform/x11_window_hints.h"
#include "scoped_env.h"
#include "support/private_x_server.h"
#include "support/process_run.h"
#include "ui/recording_pill.h"
#include "x_server_view.h"

namespace quorel::testing {
namespace {

std::filesystem::path artefactFolder() {
    if (const char* folder = std::getenv("QUOREL_TEST_ARTEFACTS"); folder != nullptr && *folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }
    return std::filesystem::current_path();
}

// `program`'s full path from PATH; empty when not found.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

class RecordingPillX11Test : public AppStateTest {
  protected:
    bool pumpBoth(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            loop_.pumpUntil(done, 20ms);
            QCoreApplication::processEvents();
        }
        return true;
    }
};

TEST_F(RecordingPillX11Test, AppearsOnEveryDesktopWithoutTakingTheFocus) {
    PrivateXServer server;
    QUOREL_REQUIRE_X_SERVER(server);
    ScopedEnv display("DISPLAY", server.display().c_str());
    ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    XServerView x(server.display());
    ASSERT_TRUE(x.connected());

    static int argc = 1;
    static char name[] = "quorel-ui-x11-tests";
    static char* argv[] = {name, nullptr};
    {
        QApplication application(argc, argv);
        ASSERT_EQ("xcb", QGuiApplication::platformName());
        make();

        // The window the user works in, with the keyboard focus.
        QWidget work;
        work.setWindowTitle("Work");
        auto* layout = new QVBoxLayout(&work);
        layout->addWidget(new QLabel("The window the user types in"));
        work.setGeometry(10, 130, 220, 90);
        work.show();
        work.activateWindow();
        ASSERT_TRUE(
            pumpBoth([&] { return QApplication::focusWindow() == work.windowHandle(); }, 5s))
            << "the work window never got the focus";
        const unsigned long workWindow = work.winId();
        EXPECT_EQ(workWindow, x.focus());

        auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_NE(nullptr, x11);
        RecordingPill::Hooks hooks;
        int prepared = 0;
        hooks.prepareWindow = [&](QWindow& window) {
            ++prepared;
            EXPECT_TRUE(X11WindowHints::showOnAllDesktops(x11->display(), window.winId()));
        };
        RecordingPill pill(*state_, hooks);
        EXPECT_EQ(nullptr, pill.window());

        state_->recording().start();
        ASSERT_TRUE(pumpBoth([&] {
            return state_->recording().isCapturing() && pill.window() != nullptr &&
                   x.viewable(pill.window()->winId());
        })) << "the pill never appeared";
        QWidget& pillWindow = *pill.window();
        const unsigned long pillId = pillWindow.winId();
        EXPECT_EQ(1, prepared);
        // Let the server and the toolkit settle: any focus change would have arrived by now.
        pumpBoth([] { return false; }, 700ms);

        EXPECT_EQ(work.windowHandle(), QApplication::focusWindow());
        EXPECT_EQ(&work, QApplication::activeWindow());
        EXPECT_EQ(workWindow, x.focus()) << "the pill took the keyboard focus";
        EXPECT_EQ(std::optional<bool>(false), x.acceptsInput(pillId));

        // On every desktop, and above the other windows.
        EXPECT_EQ(std::vector<unsigned long>{0xFFFFFFFFUL},
                  x.property(pillId, "_NET_WM_DESKTOP", "CARDINAL"));
        const auto states = x.property(pillId, "_NET_WM_STATE", "ATOM");
        const auto has = [&](const char* name) {
            return std::find(states.begin(), states.end(), x.atom(name)) != states.end();
        };
        EXPECT_TRUE(has("_NET_WM_STATE_STICKY"));
        EXPECT_TRUE(has("_NET_WM_STATE_ABOVE"));

        // The screen as a user sees it, kept as a PNG; the pill's Stop button is red on it.
        const std::string import = onPath("import");
        ASSERT_FALSE(import.empty())
            << "ImageMagick's import is missing: apt-get install imagemagick";
        const auto shot = artefactFolder() / "recording-pill-x11.png";
        std::filesystem::remove(shot);
        TestFolder logs;
        ProcessRun run(import, logs, {"-window", "root", shot.string()}, "import",
                       {"DISPLAY=" + server.display()});
        ASSERT_EQ(std::optional<int>(0), run.exitCode(20s)) << run.err();
        std::ifstream png(shot, std::ios::binary);
        char signature[8] = {};
        png.read(signature, sizeof(signature));
        EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), std::string(signature, 8));
        EXPECT_GT(std::filesystem::file_size(shot), 100U);
        QImage screen(QString::fromStdString(shot.string()));
        ASSERT_FALSE(screen.isNull());
        const auto* stop = pillWindow.findChild<QToolButton*>("pillStop");
        ASSERT_NE(nullptr, stop);
        const QPoint stopCentre = stop->mapToGlobal(stop->rect().center());
        const QColor onScreen = screen.pixelColor(stopCentre + QPoint(-8, 0));
        EXPECT_GT(onScreen.red(), 200) << "the Stop button is not on the screen";
        EXPECT_LT(onScreen.green(), 110);

        // A real click on Stop (the X server's pointer, as xdotool moves and presses it) stops
        // the recording at once, and the focus stays where the user works; the pill leaves the
        // screen once the recording is saved.
        const std::string xdotool = onPath("xdotool");
        ASSERT_FALSE(xdotool.empty()) << "xdotool is missing: apt-get install xdotool";
        ProcessRun click(xdotool, logs,
                         {"mousemove", std::to_string(stopCentre.x()),
                          std::to_string(stopCentre.y()), "click", "1"},
                         "xdotool", {"DISPLAY=" + server.display()});
        ASSERT_EQ(std::optional<int>(0), click.exitCode(20s)) << click.err();
        ASSERT_TRUE(
            pumpBoth([&] { return state_->recording().phase() != AppState::Phase::recording; }, 5s))
            << "the first click on Stop did nothing";
        EXPECT_EQ(workWindow, x.focus()) << "the click on the pill took the keyboard focus";
        ASSERT_TRUE(pumpBoth([&] {
            return state_->recording().phase() == AppState::Phase::idle && !x.viewable(pillId);
        }));
        ASSERT_EQ(1U, finished_.size());
        EXPECT_EQ(workWindow, x.focus());
    }
}

}  // namespace
}  // namespace quorel::testing
