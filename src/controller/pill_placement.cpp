/*
 * Pure geometry for the pill: clamped keeps a frame kMargin inside an area, and initialFrame,
 * resized and ratios convert between frames and the stored ratios. The vertical ratio is counted
 * from the bottom, so y is derived from the area's bottom each time. screenID and chooseScreen
 * pick the screen by a stable hash of its output name, falling back to the main screen or the
 * first.
 */
#include "controller/pill_placement.h"

#include <algorithm>

namespace quorel {
namespace {

// The free travel along one axis: never less than 1, so that the ratio is always defined.
double travel(double areaLength, double pillLength) {
    // A pill as wide as the area or wider still gets travel 1, so ratios never divides by zero.
    return std::max(areaLength - pillLength, 1.0);
}

double unit(double value) {
    // NaN fails the comparison and so maps to 0.
    if (!(value > 0)) return 0;  // also NaN
    return std::min(value, 1.0);
}

}  // namespace

std::uint32_t PillPlacement::screenID(std::string_view screenName) {
    // The 32-bit FNV-1a offset basis and prime; unsigned multiplication wraps modulo 2^32, and the
    // cast stops bytes above 127 being sign-extended.
    std::uint32_t hash = 2166136261U;
    for (const char c : screenName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    return hash;
}

std::optional<std::size_t> PillPlacement::chooseScreen(const std::vector<std::uint32_t>& screens,
                                                       std::optional<std::uint32_t> wanted,
                                                       std::optional<std::size_t> mainScreen) {
    if (screens.empty()) return std::nullopt;
    if (wanted) {
        const auto found = std::find(screens.begin(), screens.end(), *wanted);
        if (found != screens.end()) return static_cast<std::size_t>(found - screens.begin());
    }
    // A main-screen index out of range is ignored, and the first screen is used.
    if (mainScreen && *mainScreen < screens.size()) return mainScreen;
    return 0;
}

PillPlacement::Rect PillPlacement::firstSize(double fittingWidth, double fittingHeight) {
    return {0, 0, std::max(fittingWidth, kMinWidth), std::max(fittingHeight, kMinHeight)};
}

PillPlacement::Rect PillPlacement::initialFrame(const Rect& area, double width, double height,
                                                std::optional<double> xRatio,
                                                std::optional<double> yRatio) {
    Rect frame{0, 0, width, height};
    if (xRatio && yRatio) {
        // For example, area {0, 0, 1440, 900}, pill 300 × 44 and ratios 0.5 and 0 give x = 570 and
        // y = 856. Clamping then lifts y to 848 for the bottom margin.
        frame.x = area.x + *xRatio * travel(area.width, width);
        // The ratio counts from the bottom edge upwards.
        frame.y = area.bottom() - height - *yRatio * travel(area.height, height);
    } else {
        // Default corner, for the same area and pill: x = 1120, y = 16.
        frame.x = area.right() - width - kRightInset;
        frame.y = area.y + kTopInset;
    }
    return clamped(frame, area);
}

PillPlacement::Ratios PillPlacement::ratios(const Rect& frame, const Rect& area) {
    return {unit((frame.x - area.x) / travel(area.width, frame.width)),
            unit((area.bottom() - frame.bottom()) / travel(area.height, frame.height))};
}

PillPlacement::Rect PillPlacement::clamped(const Rect& frame, const Rect& area) {
    Rect result = frame;
    // When the pill is wider than the area minus both margins, the upper bound falls to area.x +
    // kMargin, so the left margin wins.
    result.x = std::min(std::max(frame.x, area.x + kMargin),
                        std::max(area.x + kMargin, area.right() - frame.width - kMargin));
    // Vertically the bottom margin wins when the pill does not fit: measured from the bottom.
    const double lift = area.bottom() - frame.bottom();
    const double clampedLift =
        std::min(std::max(lift, kMargin), std::max(kMargin, area.height - frame.height - kMargin));
    result.y = area.bottom() - frame.height - clampedLift;
    return result;
}

PillPlacement::Rect PillPlacement::resized(const Rect& frame, double fittingWidth,
                                           double fittingHeight, const Rect& area) {
    const double width = std::clamp(fittingWidth, kMinWidth, kMaxWidth);
    const double height = std::max(fittingHeight, kMinHeight);
    // Grows or shrinks towards the left and up, keeping the right and bottom edges before
    // clamping.
    const Rect grown{frame.right() - width, frame.bottom() - height, width, height};
    return clamped(grown, area);
}

}  // namespace quorel
