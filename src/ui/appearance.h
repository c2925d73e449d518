#pragma once

#include <QtGui/QPalette>

#include <optional>

namespace quorel {

// Light and dark. The desktop's choice comes from the freedesktop settings portal
// ("org.freedesktop.appearance" "color-scheme": 1 prefers dark, 2 prefers light); a platform
// theme that already gives Qt a dark palette is left alone.
struct Appearance {
    // Fusion's light palette, or a dark one of the same shape.
    static QPalette palette(bool dark);
    // The portal's preference: true for dark, false for light, absent when it has none or there
    // is no portal.
    static std::optional<bool> desktopPrefersDark();
    // Gives the application Fusion (as ContrastStyle) and the light or dark palette.
    static void apply(bool dark);
    // Applies the desktop's preference to the application, if it states one.
    static void followDesktop();
};

}  // namespace quorel
