#include "ui/settings_style.h"

#include <QtGui/QPalette>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <utility>

#include "ui/literal_text.h"
#include "ui/status_icon.h"
#include "ui/ui_colors.h"

namespace quorel {
QColor SettingsStyle::color(const QWidget& widget, Tone tone) {
    const QPalette& palette = widget.palette();
    switch (tone) {
        case Tone::normal:
            return palette.color(QPalette::WindowText);
        case Tone::secondary:
            return UiColors::tint(MenuText::Tint::secondary, palette);
        case Tone::success:
            return UiColors::tint(MenuText::Tint::green, palette);
        case Tone::warning:
            return UiColors::tint(MenuText::Tint::orange, palette);
        case Tone::destructive:
            return UiColors::tint(MenuText::Tint::red, palette);
    }
    return widget.palette().color(QPalette::WindowText);
}

void SettingsStyle::setTone(QLabel& label, Tone tone) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color(label, tone));
    label.setPalette(palette);
    label.setProperty("tone", static_cast<int>(tone));
}

void SettingsStyle::makeCaption(QLabel& label) {
    QFont font = label.font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label.setFont(font);
}

QLabel* SettingsStyle::caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    makeCaption(*label);
    setTone(*label, Tone::secondary);
    return label;
}

void SettingsStyle::makeDestructive(QAbstractButton& button) {
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, color(button, Tone::destructive));
    button.setPalette(palette);
}

QString SettingsStyle::literal(const char* text) {
    return literalText(text);
}

QIcon SettingsStyle::icon(std::string_view symbol) {
    return StatusIcon::icon(symbol);
}

}  // namespace quorel
