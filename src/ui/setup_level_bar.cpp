/*
 * Draws a thin level meter. setLevel keeps a value within 0 to 1 and asks for a repaint only when
 * it changes; paintEvent draws a faint track and, over its left part, a bar in color_.
 */
#include "ui/setup_level_bar.h"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

#include "ui/ui_metrics.h"

namespace quorel {

SetupLevelBar::SetupLevelBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(UiMetrics::small);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SetupLevelBar::setLevel(float level) {
    // std::clamp would pass a NaN through unchanged, so NaN becomes 0; other values are clamped,
    // e.g. 1.4 to 1 and -0.2 to 0.
    const float next = std::isnan(level) ? 0.0F : std::clamp(level, 0.0F, 1.0F);
    if (next == level_) return;
    level_ = next;
    update();
}

void SetupLevelBar::setColor(const QColor& color) {
    color_ = color;
    update();
}

void SetupLevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.10F);
    const QRectF area = rect();
    // A radius of half the height gives both track and bar fully round ends.
    const qreal radius = area.height() / 2;
    painter.setBrush(track);
    painter.drawRoundedRect(area, radius, radius);
    // On a 200-pixel-wide bar, a level of 0.3 gives 60 pixels, and a level of 0 still gives 2.
    const qreal width = std::max<qreal>(2, area.width() * level_);
    painter.setBrush(color_);
    painter.drawRoundedRect(QRectF(area.left(), area.top(), width, area.height()), radius, radius);
}

}  // namespace quorel
