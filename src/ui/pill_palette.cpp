#include "ui/pill_palette.h"

namespace quorel {

bool PillPalette::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor PillPalette::tint(PillContent::Tint tint, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tint) {
        case PillContent::Tint::red:
            return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
        case PillContent::Tint::green:
            return dark ? QColor(48, 209, 88) : QColor(40, 180, 75);
        case PillContent::Tint::blue:
            return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
        case PillContent::Tint::orange:
            return dark ? QColor(255, 159, 10) : QColor(240, 140, 0);
    }
    return palette.color(QPalette::WindowText);
}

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
