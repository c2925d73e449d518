/*
 * Small factories for the menu's widgets, used by the hero, recent list, view and banners. Labels
 * are plain text that wraps; colour applies a tint through a style sheet; links are flat blue push
 * buttons. Banners and notices pair a symbol with text, and meters and spinners are QProgressBars.
 * Every widget is created with the given parent, so Qt's parent tree owns it. Layouts from row
 * have no parent until they are added.
 */
#include "ui/menu_widgets.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "ui/status_icon.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"

namespace quorel {

// Converts the std::string as UTF-8.
QString MenuWidgets::text(const std::string& value) {
    return QString::fromStdString(value);
}

QLabel* MenuWidgets::label(const QString& value, const char* name, QWidget* parent) {
    auto* widget = new QLabel(value, parent);
    widget->setObjectName(name);
    widget->setWordWrap(true);
    // Plain text, so names and messages containing markup characters are shown as typed, not
    // rendered as rich text.
    widget->setTextFormat(Qt::PlainText);
    return widget;
}

QLabel* MenuWidgets::title(const QString& value, const char* name, QWidget* parent) {
    auto* widget = label(value, name, parent);
    UiMetrics::apply(*widget, UiMetrics::TextStyle::headline);
    return widget;
}

// Colour and pixel ratio are read from parent, so parent must be non-null. With no tint the
// palette's window text colour is used, and the symbol's name becomes the accessible name.
QLabel* MenuWidgets::symbol(std::string_view symbol, std::optional<Tint> tint, int size,
                            QWidget* parent) {
    auto* widget = new QLabel(parent);
    widget->setObjectName("symbol");
    const QPalette& palette = parent->palette();
    const QColor color =
        tint ? UiColors::tint(*tint, palette) : palette.color(QPalette::WindowText);
    widget->setPixmap(StatusIcon::pixmap(symbol, color, size, parent->devicePixelRatioF()));
    widget->setFixedSize(size, size);
    widget->setAccessibleName(QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())));
    return widget;
}

// Replaces any style sheet the widget already had.
void MenuWidgets::colour(QWidget* widget, Tint tint) {
    widget->setStyleSheet("color: " + UiColors::tintName(tint, widget->palette()) + ";");
}

QPushButton* MenuWidgets::button(const QString& title, const char* name, QWidget* parent) {
    auto* widget = new QPushButton(title, parent);
    widget->setObjectName(name);
    return widget;
}

QPushButton* MenuWidgets::link(const QString& title, const char* name, QWidget* parent) {
    auto* widget = button(title, name, parent);
    widget->setFlat(true);
    widget->setCursor(Qt::PointingHandCursor);
    colour(widget, Tint::blue);
    return widget;
}

// Returns the framed panel and passes its vertical layout back through column, so callers append
// the banner's body under the icon and title.
QFrame* MenuWidgets::banner(const char* name, std::string_view symbolName, Tint tint,
                            const QString& titleText, QWidget* parent, QVBoxLayout** column) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(UiMetrics::medium, UiMetrics::medium, UiMetrics::medium,
                               UiMetrics::medium);
    layout->setSpacing(UiMetrics::small);
    auto* head = row();
    head->addWidget(symbol(symbolName, tint, UiMetrics::iconSize, frame), 0, Qt::AlignTop);
    head->addWidget(title(titleText, "bannerTitle", frame), 1);
    layout->addLayout(head);
    *column = layout;
    return frame;
}

QHBoxLayout* MenuWidgets::row() {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(UiMetrics::small);
    return layout;
}

// The text takes the same tint as the symbol; the symbol stays at the top when the text wraps.
QWidget* MenuWidgets::notice(std::string_view symbolName, Tint tint, const std::string& value,
                             const char* name, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    auto* layout = row();
    widget->setLayout(layout);
    layout->addWidget(symbol(symbolName, tint, UiMetrics::iconSize, widget), 0, Qt::AlignTop);
    auto* words = label(text(value), "noticeText", widget);
    colour(words, tint);
    layout->addWidget(words, 1);
    return widget;
}

// The 0..1000 range keeps three decimal places of the 0..1 level.
QProgressBar* MenuWidgets::meter(float level, Tint tint, const char* name, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(UiMetrics::small - 2);
    setMeter(*bar, level, tint);
    return bar;
}

void MenuWidgets::setMeter(QProgressBar& bar, float level, Tint tint) {
    // Example: level 0.4567 gives 456 after truncation; 1.3 clamps to a full bar and negative
    // levels to empty.
    bar.setValue(static_cast<int>(std::clamp(level, 0.0F, 1.0F) * 1000));
    // The parent's palette is preferred so the bar matches its surroundings; without a parent the
    // bar's own palette is used.
    const QPalette& palette = bar.parentWidget() ? bar.parentWidget()->palette() : bar.palette();
    const QString sheet =
        "QProgressBar { border: none; background: " + palette.color(QPalette::Midlight).name() +
        "; border-radius: 3px; } QProgressBar::chunk { background: " +
        UiColors::tintName(tint, palette) + "; border-radius: 3px; }";
    // A new sheet restyles the bar; the meters change ten times a second.
    if (bar.styleSheet() != sheet) bar.setStyleSheet(sheet);
}

QProgressBar* MenuWidgets::spinner(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    busy->setObjectName("spinner");
    // A 0..0 range makes QProgressBar show its busy animation instead of a value.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(UiMetrics::iconSize, UiMetrics::small - 2);
    return busy;
}

QFrame* MenuWidgets::separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    // A horizontal sunken line separates the menu's sections.
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace quorel
