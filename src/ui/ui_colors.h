#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>

#include "controller/tint.h"

namespace quorel {

// The interface's colours (Tint): the palette's text, a quieter secondary text, and the colours
// that carry meaning in a light and a dark shade so that they stay distinguishable on either
// background.
struct UiColors {
    // Whether `palette` is a dark one (its window colour is dark).
    static bool isDark(const QPalette& palette);
    static QColor tint(Tint tint, const QPalette& palette);
    // "#rrggbb", for style sheets.
    static QString tintName(Tint tint, const QPalette& palette);
};

}  // namespace quorel
