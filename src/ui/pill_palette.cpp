#include "ui/pill_palette.h"

#include "ui/ui_colors.h"

namespace quorel {

bool PillPalette::isDark(const QPalette& palette) {
    return UiColors::isDark(palette);
}

QColor PillPalette::tint(PillContent::Tint tint, const QPalette& palette) {
    switch (tint) {
        case PillContent::Tint::red:
            return UiColors::tint(MenuText::Tint::red, palette);
        case PillContent::Tint::green:
            return UiColors::tint(MenuText::Tint::green, palette);
        case PillContent::Tint::blue:
            return UiColors::tint(MenuText::Tint::blue, palette);
        case PillContent::Tint::orange:
            return UiColors::tint(MenuText::Tint::orange, palette);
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
