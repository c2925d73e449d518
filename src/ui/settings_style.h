#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>

#include <string_view>

#include "controller/tint.h"

class QAbstractButton;
class QBoxLayout;
class QFormLayout;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace quorel {

// How the settings window marks meaning: captions, secondary text, and the status colours
// (green, orange, red) in shades that read on both light and dark palettes.
struct SettingsStyle {
    // The colour of `tint` for text on `widget`'s window background.
    static QColor color(const QWidget& widget, Tint tint);
    // Sets the label's text colour (normal: the palette's own).
    static void setTint(QLabel& label, Tint tint);
    // The caption size of the type scale (UiMetrics).
    static void makeCaption(QLabel& label);
    // A button that removes something: its text in red.
    static void makeDestructive(QAbstractButton& button);
    // A secondary caption below a control, wrapped.
    static QLabel* caption(const QString& text, QWidget* parent);
    // The icon for a symbol name of the controller, from the desktop's theme.
    static QIcon icon(std::string_view symbol);

    // The spacing grid of the settings (UiMetrics): a tab's column of sections, a section (a
    // titled group) with its column, and a form of labelled rows.
    static QBoxLayout* tabColumn(QWidget& tab);
    struct Section {
        QGroupBox* box;
        QVBoxLayout* column;
    };
    static Section section(const char* title, const char* objectName, QWidget* parent);
    static QFormLayout* form();
    // Gives every form under `root` the same label column, as wide as its widest label (shown
    // or not), so that the controls line up across sections and tabs and stay in place when a
    // row is hidden.
    static void alignFormColumns(QWidget& root);
};

}  // namespace quorel
