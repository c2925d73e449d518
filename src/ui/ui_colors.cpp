#include "ui/ui_colors.h"

namespace quorel {

bool UiColors::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor UiColors::tint(MenuText::Tint tint, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tint) {
        case MenuText::Tint::secondary:
            return palette.color(QPalette::PlaceholderText);
        case MenuText::Tint::orange:
            return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc2, 0x5e, 0x00);
        case MenuText::Tint::blue:
            return dark ? QColor(0x40, 0x9c, 0xff) : QColor(0x0a, 0x5c, 0xd6);
        case MenuText::Tint::green:
            return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x7d, 0x34);
        case MenuText::Tint::red:
            return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15);
    }
    return palette.color(QPalette::WindowText);
}

QString UiColors::tintName(MenuText::Tint tint, const QPalette& palette) {
    return UiColors::tint(tint, palette).name(QColor::HexRgb);
}

}  // namespace quorel
