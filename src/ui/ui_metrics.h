#pragma once

#include <QtGui/QFont>
#include <QtWidgets/QWidget>

namespace quorel {

// The one spacing grid and type scale of every window. Spacing is a multiple of a 4-pixel unit;
// text sizes are steps relative to the application's font, so the desktop's font size setting
// scales every window alike.
struct UiMetrics {
    // The grid: gaps between controls and margins around groups.
    static constexpr int unit = 4;
    static constexpr int tight = unit;           // 4: between a label and its caption
    static constexpr int small = 2 * unit;       // 8: between controls of one group
    static constexpr int medium = 3 * unit;      // 12: a window's inner margin, row gaps
    static constexpr int large = 4 * unit;       // 16: between groups
    static constexpr int extraLarge = 6 * unit;  // 24: a window's outer margin
    // Icons beside text, and the larger symbols of banners and setup steps.
    static constexpr int iconSize = 16;
    static constexpr int largeIconSize = 24;

    // The type scale.
    enum class TextStyle {
        caption,   // help texts, secondary lines: 85 %
        body,      // the application's font
        headline,  // section and banner titles: body, bold
        title,     // window titles: 125 %, bold
        display,   // the recording clock: 150 %, bold
    };
    static QFont font(const QFont& base, TextStyle style);
    static void apply(QWidget& widget, TextStyle style);
};

}  // namespace quorel
