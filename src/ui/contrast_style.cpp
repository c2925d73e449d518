/*
 * Wraps Fusion in a proxy that changes only check box and radio indicators and line edit frames,
 * and only when the option's palette has a dark window. Those elements are drawn from a copy of
 * the option whose window colour is the midpoint of text and window. Every other element, and
 * every light palette, goes to Fusion unchanged.
 */
#include "ui/contrast_style.h"

#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>

namespace quorel {
namespace {

// QColor lightness runs from 0 to 255, so a window below the halfway mark counts as dark. A window
// of (40, 40, 40) has lightness 40 and qualifies.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

// Fusion draws these outlines in the window colour darkened by 40 %: a window colour halfway
// between the text and the window gives an outline that reads on a dark window and its fields.
template <class Option>
Option withOutlineBase(const Option& option) {
    Option copy(option);
    const QColor text = option.palette.color(QPalette::WindowText);
    const QColor window = option.palette.color(QPalette::Window);
    // Each channel is averaged with integer division. White text (255, 255, 255) over a window of
    // (40, 40, 40) gives (147, 147, 147), and Fusion then darkens that for the outline.
    const QColor middle((text.red() + window.red()) / 2, (text.green() + window.green()) / 2,
                        (text.blue() + window.blue()) / 2);
    copy.palette.setColor(QPalette::Window, middle);
    return copy;
}

}  // namespace

ContrastStyle::ContrastStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void ContrastStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    if (option && isDark(option->palette)) {
        switch (element) {
            case PE_IndicatorCheckBox:
            case PE_IndicatorRadioButton:
                // When an option of another type arrives for this element, the cast fails. The
                // break then leads to the unchanged Fusion drawing at the end.
                if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                    const QStyleOptionButton copy = withOutlineBase(*button);
                    QProxyStyle::drawPrimitive(element, &copy, painter, widget);
                    return;
                }
                break;
            case PE_FrameLineEdit:
                if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
                    const QStyleOptionFrame copy = withOutlineBase(*frame);
                    QProxyStyle::drawPrimitive(element, &copy, painter, widget);
                    return;
                }
                break;
            default:
                break;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace quorel
