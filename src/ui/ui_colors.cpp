/*
 * Derives the interface colours from a palette. Whether the window colour is dark picks which of
 * two fixed shades a meaning-carrying tint takes, while the text tints come from the palette
 * itself.
 */
#include "ui/ui_colors.h"

namespace quorel {

bool UiColors::isDark(const QPalette& palette) {
    // Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor UiColors::tint(Tint tint, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tint) {
        case Tint::normal:
            return palette.color(QPalette::WindowText);
        case Tint::secondary: {
            // Two thirds of the way from the window to the text: quieter, still well readable.
            const QColor text = palette.color(QPalette::WindowText);
            const QColor window = palette.color(QPalette::Window);
            // Each channel is (2 × text + window) / 3 in integer arithmetic; e.g. black text on a
            // white window gives 85 in each channel.
            return QColor((text.red() * 2 + window.red()) / 3,
                          (text.green() * 2 + window.green()) / 3,
                          (text.blue() * 2 + window.blue()) / 3);
        }
        case Tint::orange:
            return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc2, 0x5e, 0x00);
        case Tint::blue:
            return dark ? QColor(0x40, 0x9c, 0xff) : QColor(0x0a, 0x5c, 0xd6);
        case Tint::green:
            return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x7d, 0x34);
        case Tint::red:
            return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15);
    }
    // Reached only for a value outside the enumerators, which falls back to the normal text
    // colour.
    return palette.color(QPalette::WindowText);
}

QString UiColors::tintName(Tint tint, const QPalette& palette) {
    return UiColors::tint(tint, palette).name(QColor::HexRgb);
}

}  // namespace quorel
