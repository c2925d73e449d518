/*
 * Checks the geometry that places the floating pill inside a screen's visible area, using only
 * static functions fed fixed rectangles, so no window or display is needed. The functions cover
 * the first frame from two stored ratios, the ratios read back from a frame, clamping 8 points
 * inside the edges, and resizing that keeps the right and bottom edges where they were. Ratios run
 * from 0 to 1 over the free travel, which is the area minus the pill, and y is counted up from the
 * bottom. The first size, the choice of screen and a stable number for each screen name are
 * checked the same way.
 */
#include "controller/pill_placement.h"

#include <gtest/gtest.h>

namespace quorel {
namespace {

using Rect = PillPlacement::Rect;

// A desktop of 1920 × 1080 with a 27-point panel along the top: the visible area.
constexpr Rect kArea{0, 27, 1920, 1053};
// The pill's size in every case; in kArea it leaves 1920 − 280 = 1640 points of free horizontal
// travel and 1053 − 44 = 1009 vertical.
constexpr double kWidth = 280;
constexpr double kHeight = 44;

// Compares field by field so that a failure names the coordinate that differs instead of reporting
// one whole-rectangle mismatch.
void expectRect(const Rect& expected, const Rect& actual) {
    EXPECT_DOUBLE_EQ(expected.x, actual.x);
    EXPECT_DOUBLE_EQ(expected.y, actual.y);
    EXPECT_DOUBLE_EQ(expected.width, actual.width);
    EXPECT_DOUBLE_EQ(expected.height, actual.height);
}

TEST(PillPlacementTest, FirstFrameComesFromTheStoredRatiosOrTheTopRightCorner) {
    struct Case {
        const char* name;
        std::optional<double> xRatio;
        std::optional<double> yRatio;
        Rect expected;
    };
    // 1920 − 280 = 1640 is the x of a pill touching the right edge, and bottom is 1080 − 44 =
    // 1036.
    const double right = kArea.right() - kWidth;     // flush right
    const double bottom = kArea.bottom() - kHeight;  // flush with the bottom
    // Traced in kArea, the default frame is (1620, 43). Ratios of 0.5 and 0.5 give x 820 and y 27
    // + 504.5 = 531.5. Ratios of 0.25 and 0.75 give x 410 and y 1036 − 756.75 = 279.25. The
    // extreme ratios would put the pill on the edges, so it is pushed 8 points in, to (8, 1028)
    // and (1632, 35).
    const Case cases[] = {
        {"nothing stored: top right, 20 in and 16 down",
         std::nullopt,
         std::nullopt,
         {right - 20, kArea.y + 16, kWidth, kHeight}},
        {"one ratio missing counts as nothing stored",
         0.3,
         std::nullopt,
         {right - 20, kArea.y + 16, kWidth, kHeight}},
        {"the other ratio missing", std::nullopt, 0.3, {right - 20, kArea.y + 16, kWidth, kHeight}},
        {"middle",
         0.5,
         0.5,
         {(kArea.width - kWidth) / 2, 27 + (kArea.height - kHeight) / 2, kWidth, kHeight}},
        {"the y ratio counts from the bottom",
         0.25,
         0.75,
         {0.25 * (kArea.width - kWidth), bottom - 0.75 * (kArea.height - kHeight), kWidth,
          kHeight}},
        {"bottom left stays 8 inside", 0, 0, {8, bottom - 8, kWidth, kHeight}},
        {"top right stays 8 inside", 1, 1, {right - 8, kArea.y + 8, kWidth, kHeight}},
    };
    for (const Case& c : cases) {
        // The rows share one expectation, so the case name labels any failure.
        SCOPED_TRACE(c.name);
        expectRect(c.expected,
                   PillPlacement::initialFrame(kArea, kWidth, kHeight, c.xRatio, c.yRatio));
    }
}

// Dragged to the bottom-left corner of a large screen, the pill comes back to the bottom-left
// corner of whatever screen it appears on next, 8 points inside.
TEST(PillPlacementTest, RatiosCarryAPlaceToAnotherScreenSize) {
    // The large screen starts at x 1920, so the ratios are only right if they are taken relative
    // to the area's origin rather than as absolute coordinates.
    const Rect large{1920, 0, 2560, 1400};
    const Rect small{0, 0, 1280, 700};
    const Rect dragged{large.x + 8, large.bottom() - kHeight - 8, kWidth, kHeight};
    // The 8-point margin becomes a small ratio rather than zero: 8 / 2280 ≈ 0.0035 across, and 8 /
    // 1356 ≈ 0.0059 up from the bottom.
    const auto ratios = PillPlacement::ratios(dragged, large);
    EXPECT_LT(ratios.x, 0.01);
    EXPECT_LT(ratios.y, 0.01);
    // On the small screen those ratios alone would give x ≈ 3.5 and y ≈ 652.1, which is less than
    // 8 points inside, so the clamp moves the frame to (8, 648).
    expectRect({8, small.bottom() - kHeight - 8, kWidth, kHeight},
               PillPlacement::initialFrame(small, kWidth, kHeight, ratios.x, ratios.y));

    // Anywhere the margins do not reach, the place survives the trip exactly.
    for (const auto& [x, y] : {std::pair{0.25, 0.75}, {0.5, 0.5}, {0.9, 0.1}}) {
        // Each of these ratios keeps the pill at least 8 points from every edge on both screens,
        // so the clamp never alters the frame and the round trip is exact up to rounding.
        const Rect frame = PillPlacement::initialFrame(large, kWidth, kHeight, x, y);
        const auto back = PillPlacement::ratios(frame, large);
        EXPECT_NEAR(x, back.x, 1e-9);
        EXPECT_NEAR(y, back.y, 1e-9);
        const Rect onSmall = PillPlacement::initialFrame(small, kWidth, kHeight, back.x, back.y);
        EXPECT_NEAR(x, PillPlacement::ratios(onSmall, small).x, 1e-9);
        EXPECT_NEAR(y, PillPlacement::ratios(onSmall, small).y, 1e-9);
    }
}

TEST(PillPlacementTest, RatiosStayWithinZeroAndOne) {
    struct Case {
        const char* name;
        Rect frame;
        Rect area;
        PillPlacement::Ratios expected;
    };
    // Frames outside the area clamp the ratio to the range 0 to 1 instead of extrapolating. A
    // flush right and top frame gives 1640 / 1640 and (1080 − 44 − 27) / 1009, both exactly 1.
    const Case cases[] = {
        {"left of and below the area", {-50, 2000, kWidth, kHeight}, kArea, {0, 0}},
        {"right of and above the area", {5000, -300, kWidth, kHeight}, kArea, {1, 1}},
        {"flush right and top", {kArea.right() - kWidth, kArea.y, kWidth, kHeight}, kArea, {1, 1}},
        // The free travel is never less than 1 point: a pill wider than the area still has ratios.
        {"pill larger than the area", {10, 0, 400, 100}, {0, 0, 300, 80}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the oversized pill both travels fall to 1. The x offset of 10 becomes a ratio of 10
        // and clamps to 1; y measured from the bottom is 80 − 100 − 0 = −20 and clamps to 0. Exact
        // equality holds because every expected value is a clamped 0 or 1.
        EXPECT_EQ(c.expected, PillPlacement::ratios(c.frame, c.area));
    }
}

TEST(PillPlacementTest, ClampingKeepsThePillEightPointsInside) {
    struct Case {
        const char* name;
        Rect frame;
        Rect expected;
    };
    // 1080 − 44 − 8 = 1028 is the lowest y that keeps the 8-point margin at the bottom.
    const double bottomInside = kArea.bottom() - kHeight - 8;
    // Each axis is clamped on its own. When the pill is larger than the area only one edge can
    // keep the margin: for width it is the left edge, so a width of 1950 gives x 8 and overruns on
    // the right. For height it is the bottom edge, so a height of 1100 gives y 1080 − 1100 − 8 =
    // −28, above the area's top.
    const Case cases[] = {
        {"inside: unchanged", {400, 300, kWidth, kHeight}, {400, 300, kWidth, kHeight}},
        {"off the left edge", {-100, 300, kWidth, kHeight}, {8, 300, kWidth, kHeight}},
        {"touching the right edge",
         {kArea.right() - kWidth, 300, kWidth, kHeight},
         {kArea.right() - kWidth - 8, 300, kWidth, kHeight}},
        {"under the top panel", {400, 0, kWidth, kHeight}, {400, kArea.y + 8, kWidth, kHeight}},
        {"below the bottom", {400, 1500, kWidth, kHeight}, {400, bottomInside, kWidth, kHeight}},
        {"on a screen that is gone, far right",
         {4000, 2000, kWidth, kHeight},
         {kArea.right() - kWidth - 8, bottomInside, kWidth, kHeight}},
        {"wider than the area: left edge 8 inside",
         {500, 300, 1950, kHeight},
         {8, 300, 1950, kHeight}},
        {"taller than the area: bottom edge 8 inside",
         {400, 0, kWidth, 1100},
         {400, kArea.bottom() - 1100 - 8, kWidth, 1100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(c.expected, PillPlacement::clamped(c.frame, kArea));
    }
}

TEST(PillPlacementTest, ResizingKeepsTheRightAndBottomEdgesWithinTheLimits) {
    struct Case {
        const char* name;
        Rect frame;
        double fittingWidth;
        double fittingHeight;
        Rect expected;
    };
    // Width is held between 270 and 340 and height is at least 44, while the right and bottom
    // edges stay put. Growing 280 to 320 moves x from 600 to 560, keeping the right edge at 880. A
    // fitting width of 420 caps at 340 with x 540. A fitting size of 200 × 30 rises to 270 × 44
    // with x 630. A height of 50 moves y from 400 to 394. The result is then clamped, as the last
    // two rows show.
    const Case cases[] = {
        {"grows to the left", {600, 400, 280, 44}, 320, 44, {560, 400, 320, 44}},
        {"never wider than 340", {600, 400, 280, 44}, 420, 44, {540, 400, 340, 44}},
        {"never narrower than 270", {600, 400, 300, 44}, 200, 30, {630, 400, 270, 44}},
        {"taller content grows upwards", {600, 400, 280, 44}, 280, 50, {600, 394, 280, 50}},
        {"at the right edge it grows to the left and stays inside",
         {kArea.right() - 280 - 8, 400, 280, 44},
         340,
         44,
         {kArea.right() - 340 - 8, 400, 340, 44}},
        {"a pill off screen comes back", {-50, 400, 280, 44}, 280, 44, {8, 400, 280, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(c.expected,
                   PillPlacement::resized(c.frame, c.fittingWidth, c.fittingHeight, kArea));
    }
}

TEST(PillPlacementTest, FirstSizeIsAtLeastTheMinimum) {
    // Sizes below the minimum rise to 270 × 44 with the origin at zero, and a size above the
    // minimum is kept as given.
    expectRect({0, 0, 270, 44}, PillPlacement::firstSize(120, 20));
    expectRect({0, 0, 330, 52}, PillPlacement::firstSize(330, 52));
}

TEST(PillPlacementTest, ScreenChoicePrefersTheStoredScreenThenTheMainOne) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> screens;
        std::optional<std::uint32_t> wanted;
        std::optional<std::size_t> main;
        std::optional<std::size_t> expected;
    };
    // The expected value is an index into screens, not a screen number. The stored number wins,
    // then a main index that is in range, then index 0; an empty list gives nothing even when a
    // number is stored.
    const Case cases[] = {
        {"the stored screen is connected", {11, 22, 33}, 33, 0, 2},
        {"the stored screen is gone: the main one", {11, 22, 33}, 44, 1, 1},
        {"nothing stored: the main one", {11, 22}, std::nullopt, 1, 1},
        {"no main screen: the first", {11, 22}, 44, std::nullopt, 0},
        {"a main index out of range: the first", {11, 22}, std::nullopt, 5, 0},
        {"no screens at all", {}, 11, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, PillPlacement::chooseScreen(c.screens, c.wanted, c.main));
    }
}

// The screen's number is the FNV-1a hash of its name: the same in every run of the program.
TEST(PillPlacementTest, ScreenNumbersAreStableHashesOfTheScreenNames) {
    // The fixed constants pin the hash's exact output, so any change to the function fails here
    // instead of silently breaking matches with numbers computed in earlier runs.
    EXPECT_EQ(2166136261U, PillPlacement::screenID(""));
    EXPECT_EQ(0xe40c292cU, PillPlacement::screenID("a"));
    EXPECT_EQ(0xbf9cf968U, PillPlacement::screenID("foobar"));
    // Names that differ in one character must map to different numbers, and equal names must map
    // to the same number.
    EXPECT_NE(PillPlacement::screenID("HDMI-1"), PillPlacement::screenID("HDMI-2"));
    EXPECT_EQ(PillPlacement::screenID("eDP-1"), PillPlacement::screenID("eDP-1"));
}

}  // namespace
}  // namespace quorel
