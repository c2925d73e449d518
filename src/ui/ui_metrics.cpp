/*
 * Builds the type scale's fonts by scaling or emboldening a base font, and sets them on widgets.
 */
#include "ui/ui_metrics.h"

#include <QtWidgets/QApplication>

namespace quorel {

QFont UiMetrics::font(const QFont& base, TextStyle style) {
    QFont font = base;
    // A font sized in pixels has no point size (pointSizeF answers -1), so 10 points is taken as
    // the base then; e.g. a title from that base is 12.5 points bold.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    switch (style) {
        case TextStyle::caption:
            font.setPointSizeF(size * 0.85);
            break;
        case TextStyle::body:
            break;
        case TextStyle::headline:
            font.setBold(true);
            break;
        case TextStyle::title:
            font.setPointSizeF(size * 1.25);
            font.setBold(true);
            break;
        case TextStyle::display:
            font.setPointSizeF(size * 1.5);
            font.setBold(true);
            break;
    }
    return font;
}

void UiMetrics::apply(QWidget& widget, TextStyle style) {
    // Always from the application's font, so that applying a style twice changes nothing.
    widget.setFont(font(QApplication::font(&widget), style));
}

}  // namespace quorel
