#include "ui/status_icon.h"

#include <gtest/gtest.h>

#include "support/qt_test_application.h"

namespace quorel {
namespace {

// Every symbol the tray can show has a drawing of its own and a theme name, and the drawing
// loads (the resource is linked in and the SVG reader is there).
TEST(StatusIconTest, EveryTraySymbolHasAnIconThatRenders) {
    testing::qtTestApplication();
    for (const char* symbol :
         {"record.circle.fill", "video.badge.waveform", "exclamationmark.triangle.fill",
          "waveform.circle", "waveform.slash"}) {
        SCOPED_TRACE(symbol);
        EXPECT_FALSE(StatusIcon::themeName(symbol).empty());
        ASSERT_FALSE(StatusIcon::bundledPath(symbol).empty());
        const QIcon icon = StatusIcon::icon(symbol);
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(22, 22).toImage();
        ASSERT_FALSE(image.isNull());
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 0;
        }
        EXPECT_GT(painted, 20) << "the icon draws nothing";
    }
}

TEST(StatusIconTest, UnknownSymbolsHaveNoIcon) {
    testing::qtTestApplication();
    EXPECT_TRUE(StatusIcon::themeName("no.such.symbol").empty());
    EXPECT_TRUE(StatusIcon::icon("no.such.symbol").isNull());
}

}  // namespace
}  // namespace quorel
