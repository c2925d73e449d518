#pragma once

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

#include <optional>

namespace quorel {

// Where the menu's popup opens, as plain arithmetic: beside the tray icon at `anchor` (below it
// when the icon sits in the upper half of the screen, above it otherwise), centred on it, kept
// whole inside `area` (the screen's free area), and clear of `keepClear` (the recording pill)
// when there is room beside or under it.
struct MenuPlacement {
    // The gap between the icon, the pill and the menu.
    static constexpr int kGap = 8;

    static QRect popupFrame(const QPoint& anchor, const QSize& size, const QRect& area,
                            const std::optional<QRect>& keepClear);
    // The frame after the content's height changed: the edge at the icon stays where it is.
    static QRect refit(const QRect& frame, int height, bool opensUpwards, const QRect& area);
};

}  // namespace quorel
