/*
 * Gives the settings window its shared look. Text colours come from UiColors for a given palette
 * and reach labels and buttons through a copy of their own palette. The layout helpers set margins
 * and spacing from UiMetrics. A tab takes tabColumn once, adds section boxes with their inner
 * columns, and puts form() layouts in them. Once every form exists, alignFormColumns gives all
 * their labels one width.
 */
#include "ui/settings_style.h"

#include <QtGui/QPalette>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <utility>

#include "ui/literal_text.h"
#include "ui/status_icon.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"

namespace quorel {
QColor SettingsStyle::color(const QWidget& widget, Tint tint) {
    return UiColors::tint(tint, widget.palette());
}

// The colour comes from the label's palette at this moment, so a later palette change does not
// recolour it; only another call does. The tint is also stored as the label's "tint" property, as
// the enum's int value.
void SettingsStyle::setTint(QLabel& label, Tint tint) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color(label, tint));
    label.setPalette(palette);
    label.setProperty("tint", static_cast<int>(tint));
}

void SettingsStyle::makeCaption(QLabel& label) {
    UiMetrics::apply(label, UiMetrics::TextStyle::caption);
}

// The new label belongs to `parent` through Qt's object tree; it wraps and is tinted secondary.
QLabel* SettingsStyle::caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    makeCaption(*label);
    setTint(*label, Tint::secondary);
    return label;
}

// Only ButtonText changes, so the button's background and other roles keep their palette colours.
void SettingsStyle::makeDestructive(QAbstractButton& button) {
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, color(button, Tint::red));
    button.setPalette(palette);
}

QIcon SettingsStyle::icon(std::string_view symbol) {
    return StatusIcon::icon(symbol);
}

}  // namespace quorel

namespace quorel {

QBoxLayout* SettingsStyle::tabColumn(QWidget& tab) {
    // Passing the tab makes this column the tab's own layout.
    auto* column = new QVBoxLayout(&tab);
    column->setContentsMargins(UiMetrics::medium, UiMetrics::medium, UiMetrics::medium,
                               UiMetrics::medium);
    column->setSpacing(UiMetrics::large);
    return column;
}

SettingsStyle::Section SettingsStyle::section(const char* title, const char* objectName,
                                              QWidget* parent) {
    // The object name is what lets the box be found by name later.
    auto* box = new QGroupBox(literalText(title), parent);
    box->setObjectName(objectName);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(UiMetrics::medium, UiMetrics::medium, UiMetrics::medium,
                               UiMetrics::medium);
    column->setSpacing(UiMetrics::small);
    return {box, column};
}

QFormLayout* SettingsStyle::form() {
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(UiMetrics::medium);
    form->setVerticalSpacing(UiMetrics::small);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// Only labels present at call time are counted, so rows added afterwards keep their own width.
void SettingsStyle::alignFormColumns(QWidget& root) {
    std::vector<QWidget*> labels;
    int widest = 0;
    // findChildren searches the whole subtree, so forms nested in group boxes, at any depth, are
    // included.
    for (QFormLayout* form : root.findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
            if (!item || !item->widget()) continue;
            labels.push_back(item->widget());
            // sizeHint does not depend on visibility, so hidden labels still count. For example,
            // labels 120 and 180 pixels wide both get a minimum of 180.
            widest = std::max(widest, item->widget()->sizeHint().width());
        }
    }
    for (QWidget* label : labels) label->setMinimumWidth(widest);
}

}  // namespace quorel
