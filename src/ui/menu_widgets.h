#pragma once

#include <QtCore/QString>

#include <optional>
#include <string>
#include <string_view>

#include "controller/menu_text.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quorel {

// The small pieces the menu's sections are built from, so that every section spaces, colours
// and draws them alike.
struct MenuWidgets {
    static QString text(const std::string& value);

    // A label that wraps within the menu's width.
    static QLabel* label(const QString& value, const char* name, QWidget* parent);
    // A section or banner title (the headline style).
    static QLabel* title(const QString& value, const char* name, QWidget* parent);
    // A symbol of the bundled set in `tint` (none: the text colour), `size` pixels square.
    static QLabel* symbol(std::string_view symbol, std::optional<Tint> tint, int size,
                          QWidget* parent);
    static void colour(QWidget* widget, Tint tint);
    static QPushButton* button(const QString& title, const char* name, QWidget* parent);
    // A flat text button that reads as a link.
    static QPushButton* link(const QString& title, const char* name, QWidget* parent);
    // A banner's frame with its column: a symbol and a title on the first line.
    static QFrame* banner(const char* name, std::string_view symbol, Tint tint,
                          const QString& title, QWidget* parent, QVBoxLayout** column);
    // A horizontal row on the menu's grid.
    static QHBoxLayout* row();
    // A symbol and a text in one colour (errors, warnings, the recovered notice).
    static QWidget* notice(std::string_view symbol, Tint tint, const std::string& value,
                           const char* name, QWidget* parent);
    // A level meter (0 to 1) in `tint`.
    static QProgressBar* meter(float level, Tint tint, const char* name, QWidget* parent);
    static void setMeter(QProgressBar& meter, float level, Tint tint);
    // A small indeterminate activity bar in an icon's place.
    static QProgressBar* spinner(QWidget* parent);
    static QFrame* separator(QWidget* parent);
};

}  // namespace quorel
