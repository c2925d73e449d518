#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPalette>
#include <QtWidgets/QLabel>

#include <string_view>

#include "controller/tint.h"

namespace quorel {

// The colours and small drawings the setup window shares between its steps, taken from the
// widget's palette so that they read well on light and dark themes alike.
struct SetupStyle {
    // The accent (the palette's highlight).
    static QColor accent(const QPalette& palette);
    // `color` at `opacity` (0 to 1) as a style-sheet value.
    static QString css(const QColor& color, double opacity = 1);
    // A symbol of the controller's vocabulary ("checkmark.circle.fill", …) drawn as a filled
    // circle or triangle in `color` with its mark in the window colour, `size` pixels wide.
    static QPixmap symbol(std::string_view name, const QColor& color, int size);
    // A circled step number (1 to 3).
    static QPixmap number(int value, const QColor& color, int size);
    // Sets the style sheet only when it differs: the window refreshes ten times a second during
    // the audio check, and every new sheet restyles the widget.
    static void setStyleSheet(QWidget& widget, const QString& sheet);
    // A label whose text wraps within the window's width.
    static QLabel* wrappingLabel(const QString& text, QWidget* parent);
    // A step's title over its subtitle in the secondary colour.
    static QWidget* sectionIntro(const QString& title, const QString& subtitle, QWidget* parent);
    // Gives `label` the secondary text colour of its palette.
    static void makeSecondary(QLabel& label);
};

}  // namespace quorel
