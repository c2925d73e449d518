/*
 * Pure rectangle arithmetic for the tray popup, with no widgets involved. popupFrame centres the
 * popup on the anchor, opens it up or down from it, pulls it inside the free area, and moves it
 * off the pill if they overlap. refit resizes a placed frame while keeping its icon-side edge.
 */
#include "ui/menu_placement.h"

#include <algorithm>
#include <array>

namespace quorel {
namespace {

// Moves frame within area without resizing it; max() pins an oversized frame to the area's
// top-left rather than passing clamp a reversed range. Example: area x 0..1919, frame width 360 at
// x 1700 gives upper bound 1560, so x becomes 1560.
QRect keptInside(QRect frame, const QRect& area) {
    const int x =
        std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() - frame.width() + 1));
    const int y =
        std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1));
    frame.moveTo(x, y);
    return frame;
}

}  // namespace

QRect MenuPlacement::popupFrame(const QPoint& anchor, const QSize& size, const QRect& area,
                                const std::optional<QRect>& keepClear) {
    // An anchor at or below the area's vertical centre opens the popup upwards.
    const bool upwards = anchor.y() >= area.center().y();
    QRect frame(anchor.x() - size.width() / 2,
                upwards ? anchor.y() - size.height() - kGap : anchor.y() + kGap, size.width(),
                size.height());
    frame = keptInside(frame, area);
    if (!keepClear || !frame.intersects(*keepClear)) return frame;

    // Beside the pill, on the side nearer the icon first; then past it vertically.
    const QRect pill = *keepClear;
    QRect left = frame;
    left.moveRight(pill.left() - kGap);
    QRect right = frame;
    right.moveLeft(pill.right() + kGap);
    const bool preferLeft = anchor.x() <= pill.center().x();
    // A side candidate is taken only if it lies wholly inside area; it keeps the clamped frame's
    // vertical position.
    for (const QRect& candidate : preferLeft ? std::array{left, right} : std::array{right, left}) {
        if (area.contains(candidate)) return candidate;
    }
    QRect past = frame;
    if (upwards) {
        past.moveBottom(pill.top() - kGap);
    } else {
        past.moveTop(pill.bottom() + kGap);
    }
    if (area.contains(past)) return past;
    // When no candidate fits, the overlapping frame is returned unchanged.
    return frame;
}

// Upwards, the bottom stays and the top moves: bottom 900 with height 400 gives top 501.
// Downwards, the top stays. keptInside may still shift the result.
QRect MenuPlacement::refit(const QRect& frame, int height, bool opensUpwards, const QRect& area) {
    QRect fitted = frame;
    if (opensUpwards) {
        fitted.setTop(frame.bottom() - height + 1);
    } else {
        fitted.setHeight(height);
    }
    return keptInside(fitted, area);
}

}  // namespace quorel
