// The menu on the real controller with scripted captures: its buttons start and stop real
// recordings, and the column follows the phases.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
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

}  // namespace
}  // namespace quorel::testing
