/*
 * Tests the recording pill at two levels. RecordingHUDView and renderPreview are checked on
 * preview states: texts, the silence warning, the level meters, its size and the colours it draws.
 * The RecordingPill window is checked on a real controller. It appears when capturing starts,
 * follows the show-HUD setting, stops the recording from its Stop button, and saves a dragged
 * position as ratios of its screen. On a later start the pill is placed back from those ratios, or
 * falls back to the main screen. pumpBoth must drive both the controller loop and Qt's events,
 * since each side waits on the other.
 */
#include "ui/recording_pill.h"

#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "controller/app_state_fixture.h"
#include "support/qt_test_application.h"
#include "ui/hud_level_pair.h"
#include "ui/pill_palette.h"
#include "ui/recording_hud_view.h"
#include "ui/ui_colors.h"

namespace quorel::testing {
namespace {

using Rect = PillPlacement::Rect;

// A missing label reads as "<no name>", so a failed comparison names the label that is absent.
QString labelText(const QWidget& root, const char* name) {
    const auto* label = root.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString("<no %1>").arg(name);
}

QToolButton* button(const QWidget& root, const char* name) {
    return root.findChild<QToolButton*>(name);
}

// Only three roles are set. They are enough for UiColors::isDark to treat this palette as dark in
// the trace below.
QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    return palette;
}

// The preview states as the snapshot mode shows them: what each part of the pill says.
TEST(RecordingPillPreviewTest, ContentFollowsThePreviewStates) {
    qtTestApplication();
    PumpedMainLoop loop;
    struct Case {
        AppState::PreviewState preview;
        const char* subtitle;
        bool warning;
        Tint systemTint;
    };
    // Both previews show Zoom with auto-stop. Only the silent-system case shows the warning and
    // tints the system meter orange instead of blue.
    for (const Case& c :
         {Case{AppState::PreviewState::recordingMeeting, "12:34 · Auto-stop", false, Tint::blue},
          Case{AppState::PreviewState::silentSystemWarning, "1:02:05 · Auto-stop", true,
               Tint::orange}}) {
        SCOPED_TRACE(std::string(AppState::previewName(c.preview)));
        AppState state(loop, c.preview);
        int soundSettingsOpened = 0;
        // The callback given to the view counts how often the sound settings were asked for, so
        // the warning's click can be checked.
        RecordingHUDView view(state, [&] { ++soundSettingsOpened; });
        EXPECT_EQ("Zoom", labelText(view, "pillTitle"));
        EXPECT_EQ(c.subtitle, labelText(view, "pillSubtitle"));
        auto* warning = button(view, "pillSilenceWarning");
        ASSERT_NE(nullptr, warning);
        // isHidden is used rather than isVisible because the view is never shown. isVisible would
        // be false for every child.
        EXPECT_EQ(c.warning, !warning->isHidden());
        if (c.warning) {
            EXPECT_EQ("No system audio detected — click to open the sound settings",
                      warning->toolTip());
            warning->click();
            EXPECT_EQ(1, soundSettingsOpened);
        }
        auto* stop = button(view, "pillStop");
        ASSERT_NE(nullptr, stop);
        EXPECT_FALSE(stop->isHidden());
        EXPECT_EQ("Stop recording", stop->toolTip());
        EXPECT_EQ("Stop recording", stop->accessibleName());
        const auto* levels = view.findChild<HUDLevelPair*>("pillLevels");
        ASSERT_NE(nullptr, levels);
        EXPECT_EQ("Audio levels", levels->accessibleName());
        // The microphone meter's fill is 34 × 0.62 = 21.08 in this preview, compared to 1e-4.
        EXPECT_NEAR(34 * 0.62, levels->mic().fill, 1e-4);
        EXPECT_EQ(Tint::green, levels->mic().tint);
        EXPECT_EQ(c.systemTint, levels->system().tint);
        const QSize size = view.sizeHint();
        EXPECT_GE(size.width(), 274);
        EXPECT_LE(size.width(), 340);
        EXPECT_GE(size.height(), 44);
    }
}

// The snapshot's picture: the capsule on the window colour with 12 points all round, the red Stop
// button and dot drawn in the palette's shade of red, in a light and a dark palette.
TEST(RecordingPillPreviewTest, RendersOnTheWindowColourInLightAndDark) {
    qtTestApplication();
    PumpedMainLoop loop;
    AppState state(loop, AppState::PreviewState::recordingMeeting);
    QPalette light;
    light.setColor(QPalette::Window, QColor(246, 246, 246));
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    for (const QPalette& palette : {light, darkPalette()}) {
        SCOPED_TRACE(UiColors::isDark(palette) ? "dark" : "light");
        // The image is rendered at device pixel ratio 2, so dividing its size by 2 gives points.
        // The minimum sizes are the pill's 274 × 44 plus 12 points on each side.
        const QImage image = RecordingPill::renderPreview(state, palette, 2);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(2, image.devicePixelRatio());
        const QSize points = image.size() / 2;
        EXPECT_GE(points.width(), 274 + 24);
        EXPECT_GE(points.height(), 44 + 24);
        const QColor window = palette.color(QPalette::Window);
        // The padding and the corners outside the capsule are the window colour.
        for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1),
                                    QPoint(24, 24), QPoint(image.width() - 24, 24)}) {
            EXPECT_EQ(window.rgb(), image.pixelColor(corner).rgb())
                << corner.x() << "," << corner.y();
        }
        // Red is taken from the palette through UiColors, so light and dark can each use their own
        // shade. A pixel counts when all three channels are within 7 of it.
        const QColor red = UiColors::tint(Tint::red, palette);
        int redPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                redPixels += std::abs(pixel.red() - red.red()) < 8 &&
                             std::abs(pixel.green() - red.green()) < 8 &&
                             std::abs(pixel.blue() - red.blue()) < 8;
            }
        }
        // The Stop circle alone is about 24 × 24 points (48 × 48 pixels) of red.
        EXPECT_GT(redPixels, 1000);
    }
}

class RecordingPillTest : public AppStateTest {
  protected:
    // The Qt application must exist before the fixture's tests make any widget.
    RecordingPillTest() { qtTestApplication(); }

    // Runs the controller's loop and the interface's events until `done`.
    bool pumpBoth(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            loop_.pumpUntil(done, 20ms);
            QCoreApplication::processEvents();
        }
        return true;
    }

    // The screen's available geometry, which leaves out panels, is turned into PillPlacement's
    // double-valued Rect.
    static Rect areaOf(const QScreen& screen) {
        const QRect area = screen.availableGeometry();
        return {double(area.x()), double(area.y()), double(area.width()), double(area.height())};
    }

    // The press lands 6 points from the pill's left edge at mid height. The move and the release
    // shift both the local and the global positions by `by`. The events are sent straight to the
    // window, so no real pointer is involved.
    static void drag(QWidget& window, QPoint by) {
        const QPointF inside(6, window.height() / 2.0);
        const QPointF start = window.mapToGlobal(inside);
        QMouseEvent press(QEvent::MouseButtonPress, inside, start, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
        QMouseEvent move(QEvent::MouseMove, inside + by, start + by, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, inside + by, start + by, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &release);
    }
};

TEST_F(RecordingPillTest, ShowsWhileRecordingAndFollowsTheSetting) {
    make();
    RecordingPill pill(*state_);
    // The window is made lazily, so none exists before any recording starts.
    EXPECT_EQ(nullptr, pill.window()) << "no window before the first recording";

    state_->recording().start();
    ASSERT_TRUE(pumpBoth([&] { return state_->recording().isCapturing(); }));
    QWidget* window = pill.window();
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(window->isVisible());
    // The pill must be a frameless, always-on-top tool window that never takes focus or activates
    // when shown, so it does not pull focus from the meeting.
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(Qt::Tool, flags & Qt::WindowType_Mask);
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_GE(window->width(), 270);
    EXPECT_LE(window->width(), 340);
    EXPECT_GE(window->height(), 44);
    // The clock runs in the pill.
    ASSERT_TRUE(pumpBoth([&] { return labelText(*window, "pillSubtitle") != "00:00"; }, 5s));
    EXPECT_EQ("Recording", labelText(*window, "pillTitle"));

    // Switched off and on during the same recording: hidden at once, shown again.
    state_->preferences().setShowRecordingHUD(false);
    // Hiding and showing take effect on the setting change itself, without pumping either loop.
    EXPECT_FALSE(window->isVisible());
    state_->preferences().setShowRecordingHUD(true);
    EXPECT_EQ(window, pill.window()) << "the window is kept between shows";
    EXPECT_TRUE(window->isVisible());

    // Stop in the pill stops the recording, and the pill goes when the recording is saved.
    button(*window, "pillStop")->click();
    // Right after the click, the phase has already left recording, before the save completes. The
    // pill only goes away once the phase is idle.
    EXPECT_NE(AppState::Phase::recording, state_->recording().phase());
    ASSERT_TRUE(pumpBoth([&] { return state_->recording().phase() == AppState::Phase::idle; }));
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(1U, finished_.size());
}

TEST_F(RecordingPillTest, StaysHiddenWhenTheSettingIsOff) {
    make([](AppSettings& s) { s.showRecordingHUD = false; });
    RecordingPill pill(*state_);
    state_->recording().start();
    ASSERT_TRUE(pumpBoth([&] { return state_->recording().isCapturing(); }));
    // With the setting off, the window may either never be made or exist hidden. Both pass.
    EXPECT_TRUE(pill.window() == nullptr || !pill.window()->isVisible());
    state_->recording().stop(AppState::StopReason::user);
    ASSERT_TRUE(pumpBoth([&] { return state_->recording().phase() == AppState::Phase::idle; }));
}

// First at the top-right corner; dragged, its place is stored as ratios of its screen; made again
// (the next start of the program) it comes back there, kept 8 points inside the screen.
TEST_F(RecordingPillTest, PlaceIsRememberedAsRatiosAndRestoredInsideTheScreen) {
    make();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(nullptr, screen);
    const Rect area = areaOf(*screen);
    {
        RecordingPill pill(*state_);
        state_->recording().start();
        ASSERT_TRUE(pumpBoth([&] { return pill.window() != nullptr; }));
        QWidget& window = *pill.window();
        // The default place is 20 points from the right of the available area and 16 below its
        // top.
        EXPECT_EQ(QPoint(int(area.right()) - window.width() - 20, int(area.y) + 16), window.pos());

        drag(window, QPoint(-200, 150));
        // Saving the place is waited for, not expected at once. The position must also match the
        // default moved by exactly (−200, 150).
        ASSERT_TRUE(pumpBoth([&] { return state_->settings().hudOriginXRatio.has_value(); }, 5s));
        const Rect frame{double(window.x()), double(window.y()), double(window.width()),
                         double(window.height())};
        EXPECT_EQ(QPoint(int(area.right()) - window.width() - 220, int(area.y) + 166),
                  window.pos());
        const auto expected = PillPlacement::ratios(frame, area);
        // The settings file is read again from disk, so this checks that the ratios were written
        // out, not only held in memory.
        const AppSettings stored = SettingsStore(config_.path() / "settings.json").values();
        ASSERT_TRUE(stored.hudOriginXRatio && stored.hudOriginYRatio);
        EXPECT_NEAR(expected.x, *stored.hudOriginXRatio, 1e-9);
        EXPECT_NEAR(expected.y, *stored.hudOriginYRatio, 1e-9);
        // The stored screen is the primary screen's name, passed through PillPlacement::screenID.
        EXPECT_EQ(PillPlacement::screenID(screen->name().toStdString()), stored.hudOriginScreenID);
        state_->recording().stop(AppState::StopReason::user);
        ASSERT_TRUE(pumpBoth([&] { return state_->recording().phase() == AppState::Phase::idle; }));
    }
    const auto ratios = *state_->settings().hudOriginXRatio;
    {
        // A new pill at the stored place.
        RecordingPill pill(*state_);
        state_->recording().start();
        ASSERT_TRUE(pumpBoth([&] { return pill.window() != nullptr; }));
        const QWidget& window = *pill.window();
        const auto back = PillPlacement::ratios({double(window.x()), double(window.y()),
                                                 double(window.width()), double(window.height())},
                                                area);
        // Allowing 0.01 absorbs rounding of the restored place to whole pixels.
        EXPECT_NEAR(ratios, back.x, 0.01);
        state_->recording().stop(AppState::StopReason::user);
        ASSERT_TRUE(pumpBoth([&] { return state_->recording().phase() == AppState::Phase::idle; }));
    }
    // Stored flush with the bottom-right corner of a screen that is no longer connected: the main
    // screen, 8 points inside its corner.
    state_->preferences().setHUDOrigin(1, 0, PillPlacement::screenID("a screen that is gone"));
    {
        RecordingPill pill(*state_);
        state_->recording().start();
        ASSERT_TRUE(pumpBoth([&] { return pill.window() != nullptr; }));
        const QWidget& window = *pill.window();
        EXPECT_EQ(int(area.right()) - 8, window.x() + window.width());
        EXPECT_EQ(int(area.bottom()) - 8, window.y() + window.height());
        state_->recording().stop(AppState::StopReason::user);
        ASSERT_TRUE(pumpBoth([&] { return state_->recording().phase() == AppState::Phase::idle; }));
    }
}

}  // namespace
}  // namespace quorel::testing
