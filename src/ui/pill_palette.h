#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>

#include "controller/pill_content.h"

namespace quorel {

// The recording pill's colours, from the palette it is drawn with: the meaningful ones (red
// recording and Stop, green and blue meters, orange warning) are the interface's own (UiColors),
// and the capsule's.
struct PillPalette {
    // Whether `palette` is a dark one (its window colour is dark).
    static bool isDark(const QPalette& palette);
    static QColor tint(PillContent::Tint tint, const QPalette& palette);
    // The capsule's fill: the window colour, slightly see-through.
    static QColor capsule(const QPalette& palette);
    // The palette's text colour at `opacity` (0...1): borders, bar tracks, the clock line.
    static QColor primary(const QPalette& palette, double opacity);
};

}  // namespace quorel
