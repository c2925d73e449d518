#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>

#include "controller/menu_text.h"

namespace quorel {

// The colours that carry meaning (red recording, orange warning, green ready, blue uploading),
// in a light and a dark shade so that they stay distinguishable on either background.
struct UiColors {
    // Whether `palette` is a dark one (its window colour is dark).
    static bool isDark(const QPalette& palette);
    static QColor tint(MenuText::Tint tint, const QPalette& palette);
    // "#rrggbb", for style sheets.
    static QString tintName(MenuText::Tint tint, const QPalette& palette);
};

}  // namespace quorel
