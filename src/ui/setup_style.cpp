/*
 * Provides the setup window's shared helpers: colours read from a palette, a colour written as
 * style-sheet rgba text, symbol and numbered-circle pixmaps, and labels with common settings. All
 * are static and hold no state; callers pass the palette or colour each time, so calling them
 * again after a palette change gives the new theme's look.
 */
#include "ui/setup_style.h"
#include "ui/ui_metrics.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "ui/status_icon.h"
#include "ui/ui_colors.h"

namespace quorel {

QColor SetupStyle::accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

// Opacity is clamped to 0 to 1, multiplied by the colour's own alpha, and written with three
// decimals: opaque red at 0.14 gives "rgba(255, 0, 0, 0.140)".
QString SetupStyle::css(const QColor& color, double opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(std::clamp(opacity, 0.0, 1.0) * color.alphaF(), 0, 'f', 3);
}

namespace {

// An empty square of `size` points, drawn at twice the resolution so that marks stay sharp on
// high-density screens.
QPixmap transparentCanvas(int size) {
    // With the ratio fixed at 2, a size of 14 makes a 28 by 28 pixel image that reports itself as
    // 14 logical pixels.
    const qreal ratio = 2;
    QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QPixmap SetupStyle::symbol(std::string_view name, const QColor& color, int size) {
    // Uses the application's device pixel ratio when an application object exists, and 1
    // otherwise.
    return StatusIcon::pixmap(name, color, size, qApp ? qApp->devicePixelRatio() : 1.0);
}

QPixmap SetupStyle::number(int value, const QColor& color, int size) {
    QPixmap pixmap = transparentCanvas(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset keeps the 1.4-pixel pen inside the canvas instead of clipping at its
    // edges.
    const QRectF box(1, 1, size - 2.0, size - 2.0);
    painter.setPen(QPen(color, 1.4));
    painter.drawEllipse(box);
    QFont font = painter.font();
    // Two thirds of the size, but at least 7 pixels: a size of 12 gives 8, and a size of 9 gives
    // 6, raised to 7.
    font.setPixelSize(std::max(7, size * 2 / 3));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString::number(value));
    return pixmap;
}

void SetupStyle::setStyleSheet(QWidget& widget, const QString& sheet) {
    if (widget.styleSheet() != sheet) widget.setStyleSheet(sheet);
}

QLabel* SetupStyle::wrappingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget* SetupStyle::sectionIntro(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* intro = new QWidget(parent);
    auto* column = new QVBoxLayout(intro);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(UiMetrics::tight);
    auto* heading = new QLabel(title, intro);
    heading->setObjectName("sectionTitle");
    UiMetrics::apply(*heading, UiMetrics::TextStyle::headline);
    auto* note = wrappingLabel(subtitle, intro);
    note->setObjectName("sectionSubtitle");
    makeSecondary(*note);
    column->addWidget(heading);
    column->addWidget(note);
    return intro;
}

void SetupStyle::makeSecondary(QLabel& label) {
    // A role rather than a colour, so that the label follows a change of theme by itself.
    label.setForegroundRole(QPalette::PlaceholderText);
}

}  // namespace quorel
