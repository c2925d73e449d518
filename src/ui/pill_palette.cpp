/*
 * Derives the pill's colours from a palette, taking its window and text colours and changing only
 * their alpha.
 */
#include "ui/pill_palette.h"

namespace quorel {

QColor PillPalette::capsule(const QPalette& palette) {
    QColor color = palette.color(QPalette::Window);
    color.setAlphaF(0.96F);
    return color;
}

QColor PillPalette::primary(const QPalette& palette, double opacity) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace quorel
