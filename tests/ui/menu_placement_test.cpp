/*
 * Tests MenuPlacement's two pure functions on fixed rectangles, with no widgets. popupFrame picks
 * the menu's frame from the icon's point, the menu size, the free screen area and an optional
 * rectangle to keep clear. refit resizes a frame that is already placed. Each case checks the
 * exact frame and also that it stays on the screen and off the kept-clear rectangle.
 */
#include "ui/menu_placement.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

// The free area runs from y 24 to 1079, so a menu opened from a top-panel icon at y 12 can start
// no higher than 24.
const QRect kScreen(0, 24, 1920, 1056);  // a top panel of 24 pixels
const QSize kMenu(360, 500);

// The horizontal numbers come from centring: 900 − 360/2 = 720. For an icon at 1900 that gives
// 1720, whose right edge would pass 1920, so the menu is pushed back to 1920 − 360 = 1560. Below
// the bottom panel's icon the menu ends 8 px above it: 1070 − 8 − 500 = 562.
TEST(MenuPlacementTest, OpensAtTheIconInsideTheScreenAndClearOfThePill) {
    // The pill's default place: 20 px from the right edge, 16 below the top of the free area.
    const QRect pill(1920 - 20 - 300, 24 + 16, 300, 44);
    const struct {
        const char* name;
        QPoint anchor;
        std::optional<QRect> keepClear;
        QRect expected;
    } kCases[] = {
        {"top panel, centred under the icon (the panel's edge is the limit)",
         {900, 12},
         std::nullopt,
         {720, 24, 360, 500}},
        {"top-right icon, kept on the screen", {1900, 12}, std::nullopt, {1560, 24, 360, 500}},
        {"bottom panel, above the icon",
         {900, 1070},
         std::nullopt,
         {720, 1070 - 8 - 500, 360, 500}},
        {"top-right icon with the pill: beside it, to its left",
         {1900, 12},
         pill,
         {pill.left() - 8 - 359, 24, 360, 500}},
        {"pill elsewhere: unchanged", {900, 12}, pill, {720, 24, 360, 500}},
    };
    // Each case checks the exact frame, that the frame lies wholly on the screen and, when a pill
    // is given, that the frame does not touch it.
    for (const auto& each : kCases) {
        SCOPED_TRACE(each.name);
        const QRect frame = MenuPlacement::popupFrame(each.anchor, kMenu, kScreen, each.keepClear);
        EXPECT_EQ(frame, each.expected);
        EXPECT_TRUE(kScreen.contains(frame));
        if (each.keepClear) {
            EXPECT_FALSE(frame.intersects(*each.keepClear));
        }
    }
}

// On a 600 px screen the pill spans x 280 to 579, so there is no room beside it. The menu goes 8
// px under the pill instead: top = 16 + 44 − 1 + 8 = 67.
TEST(MenuPlacementTest, ANarrowScreenPutsTheMenuUnderThePill) {
    const QRect narrow(0, 0, 600, 1000);
    const QRect pill(280, 16, 300, 44);
    const QRect frame = MenuPlacement::popupFrame({560, 10}, kMenu, narrow, pill);
    EXPECT_FALSE(frame.intersects(pill));
    EXPECT_EQ(frame.top(), pill.bottom() + 8);
}

// A menu that opened below its icon keeps its top at 24 and grows downwards. One that opened above
// keeps its bottom at 562 + 499 = 1061 and grows upwards, so its top moves to 462.
TEST(MenuPlacementTest, ResizingKeepsTheEdgeAtTheIcon) {
    const QRect below(720, 24, 360, 500);
    EXPECT_EQ(MenuPlacement::refit(below, 600, false, kScreen), QRect(720, 24, 360, 600));
    const QRect above(720, 562, 360, 500);
    const QRect grown = MenuPlacement::refit(above, 600, true, kScreen);
    EXPECT_EQ(grown.bottom(), above.bottom());
    EXPECT_EQ(grown.height(), 600);
    // Taller than the room left: kept on the screen.
    EXPECT_TRUE(kScreen.contains(MenuPlacement::refit(below, 1040, false, kScreen)));
}

}  // namespace
}  // namespace quorel
