// The menu on the real controller with scripted captures: its buttons start and stop real
// recordings, and the column follows the phases.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "controller/app_state_fixture.h"
#include "support/qt_test_application.h"
#include "ui/menu_view.h"

namespace quorel::testing {
namespace {

class MenuViewOnController : public AppStateTest {
  protected:
    template <class Widget>
    Widget* find(MenuView& view, const char* name) {
        for (Widget* widget : view.findChildren<Widget*>(name)) {
            if (widget->isVisibleTo(&view)) return widget;
        }
        return nullptr;
    }
};

TEST_F(MenuViewOnController, StartAndStopButtonsRecord) {
    qtTestApplication();
    make([](AppSettings& s) { s.meetingDetectionMode = MeetingDetectionMode::off; });
    MenuView view(*state_, DesktopActions{});
    QPushButton* start = find<QPushButton>(view, "startButton");
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled());
    start->click();
    waitCapturing();
    ASSERT_NE(find<QLabel>(view, "heroClock"), nullptr) << "the hero shows while recording";
    // As soon as audio arrives the hero shows the red dot, not the busy bar of the start.
    EXPECT_NE(find<QLabel>(view, "recordingDot"), nullptr);
    EXPECT_EQ(find<QProgressBar>(view, "spinner"), nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        QLabel* clock = find<QLabel>(view, "heroClock");
        return clock && clock->text() == "0:00:02";
    })) << "the clock ticks";
    EXPECT_EQ(find<QLabel>(view, "heroTitle")->text().toStdString(), "Recording");

    QPushButton* stop = find<QPushButton>(view, "stopButton");
    ASSERT_NE(stop, nullptr);
    stop->click();
    waitIdle();
    ASSERT_EQ(finished_.size(), 1u);
    EXPECT_FALSE(finished_[0].removed);
    EXPECT_NE(find<QPushButton>(view, "startButton"), nullptr);
    EXPECT_EQ(find<QLabel>(view, "heroClock"), nullptr);
}

// A meeting offered in prompt mode shows its banner; Start records it with its meeting, and while
// it records, "Keep going" unbinds the recording from the meeting's end. Ignore declines the next.
TEST_F(MenuViewOnController, TheMeetingBannerStartsAndIgnoresMeetings) {
    qtTestApplication();
    make([](AppSettings& s) {
        s.meetingDetectionMode = MeetingDetectionMode::prompt;
        s.autoStopOnMeetingEnd = true;
    });
    MenuView view(*state_, DesktopActions{});
    zoomInCall();
    ASSERT_TRUE(pumpUntil([&] { return find<QPushButton>(view, "startMeetingButton") != nullptr; }))
        << "no meeting banner";
    find<QPushButton>(view, "startMeetingButton")->click();
    ASSERT_EQ(state_->recording().phase(), Phase::recording);
    ASSERT_TRUE(state_->meetings().activeMeeting());
    EXPECT_EQ(state_->meetings().activeMeeting()->family, "zoom");
    waitCapturing();
    EXPECT_EQ(find<QLabel>(view, "heroTitle")->text().toStdString(), "Zoom");
    QPushButton* keep = find<QPushButton>(view, "keepGoingButton");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->toolTip().toStdString(), "Do not stop automatically when Zoom ends");
    keep->click();
    EXPECT_FALSE(state_->meetings().activeMeeting());
    EXPECT_EQ(find<QPushButton>(view, "keepGoingButton"), nullptr);
    EXPECT_EQ(find<QLabel>(view, "heroTitle")->text().toStdString(), "Recording");
    // The call ends; the recording goes on until stopped by hand.
    nobodyInCall();
    loop_.pumpFor(1500ms);
    EXPECT_EQ(state_->recording().phase(), Phase::recording);
    find<QPushButton>(view, "stopButton")->click();
    waitIdle();

    teamsInCall();
    ASSERT_TRUE(pumpUntil([&] {
        return state_->meetings().detectedMeeting() &&
               state_->meetings().detectedMeeting()->family == "teams" &&
               find<QPushButton>(view, "ignoreMeetingButton") != nullptr;
    }));
    find<QPushButton>(view, "ignoreMeetingButton")->click();
    EXPECT_FALSE(state_->meetings().detectedMeeting());
    EXPECT_EQ(find<QWidget>(view, "meetingPrompt"), nullptr);
    EXPECT_EQ(capturesMade_, 1);
}

}  // namespace
}  // namespace quorel::testing
