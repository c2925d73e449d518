#pragma once

#include <QtGui/QColor>
#include <QtGui/QPalette>

namespace quorel {

// The recording pill's own colours, from the palette it is drawn with: the capsule and its lines
// (the colours that carry meaning are the interface's own, UiColors).
struct PillPalette {
    // The capsule's fill: the window colour, slightly see-through.
    static QColor capsule(const QPalette& palette);
    // The palette's text colour at `opacity` (0...1): borders, bar tracks, the clock line.
    static QColor primary(const QPalette& palette, double opacity);
};

}  // namespace quorel
