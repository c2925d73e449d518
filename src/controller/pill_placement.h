#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorel {

// Where the recording pill sits on the desktop, as plain arithmetic so that it is tested without
// any window. Rectangles are in desktop coordinates with y growing downwards (the X11 and Qt
// convention); the stored vertical ratio is still measured from the bottom of the visible area,
// so 0 means flush with the bottom and 1 flush with the top.
//
// The remembered place is a pair of ratios of the free travel (visible area minus pill size) on
// one screen, so the pill keeps its relative place when the resolution or the panels change.
struct PillPlacement {
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        double right() const { return x + width; }
        double bottom() const { return y + height; }
        bool operator==(const Rect&) const = default;
    };

    // The stored place: both fractions within 0...1.
    struct Ratios {
        double x = 0;
        double y = 0;
        bool operator==(const Ratios&) const = default;
    };

    // How far the pill stays inside the visible area, at least.
    static constexpr double kMargin = 8;
    // The pill's size limits.
    static constexpr double kMinWidth = 270;
    static constexpr double kMaxWidth = 340;
    static constexpr double kMinHeight = 44;
    // The first place, before the user moved it: this far from the right edge and below the top.
    static constexpr double kRightInset = 20;
    static constexpr double kTopInset = 16;
    // The area used when the system lists no screen at all.
    static constexpr Rect kFallbackArea{0, 0, 1440, 900};

    // A screen's number for the settings: the 32-bit FNV-1a hash of its output name ("HDMI-1",
    // "eDP-1"), which stays the same across restarts and when other screens come and go (unlike
    // the screen's index in the system's list).
    static std::uint32_t screenID(std::string_view screenName);

    // Which of `screens` (their numbers, in the system's order) to use: the one numbered `wanted`
    // when it is connected, else the main screen, else the first; absent when there is none.
    static std::optional<std::size_t> chooseScreen(const std::vector<std::uint32_t>& screens,
                                                   std::optional<std::uint32_t> wanted,
                                                   std::optional<std::size_t> mainScreen);

    // The pill's size when it is first made: the content's fitting size, at least the minimum.
    static Rect firstSize(double fittingWidth, double fittingHeight);

    // The first frame of a pill of `width` × `height` in `area`: at the stored ratios when both
    // are stored, else at the top-right corner; then kept inside the area.
    static Rect initialFrame(const Rect& area, double width, double height,
                             std::optional<double> xRatio, std::optional<double> yRatio);

    // The ratios that describe `frame` in `area`, each limited to 0...1.
    static Ratios ratios(const Rect& frame, const Rect& area);

    // `frame` moved so that the whole pill lies at least kMargin inside `area`. A pill wider (or
    // taller) than the area minus the margins sits kMargin inside its left (or bottom) edge.
    static Rect clamped(const Rect& frame, const Rect& area);

    // `frame` resized to the content's fitting size (width within kMinWidth...kMaxWidth, height at
    // least kMinHeight), keeping its right and bottom edges, then kept inside `area`.
    static Rect resized(const Rect& frame, double fittingWidth, double fittingHeight,
                        const Rect& area);
};

}  // namespace quorel
