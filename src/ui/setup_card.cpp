/*
 * A panel whose children go into content(), the vertical layout it owns; paintEvent draws the
 * rounded base fill and faint border from the current palette on every paint.
 */
#include "ui/setup_card.h"

#include <QtGui/QPainter>

#include "ui/ui_metrics.h"

namespace quorel {

SetupCard::SetupCard(QWidget* parent, int spacing)
    : QFrame(parent), content_(new QVBoxLayout(this)) {
    content_->setContentsMargins(UiMetrics::medium, UiMetrics::medium, UiMetrics::medium,
                                 UiMetrics::medium);
    content_->setSpacing(spacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SetupCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.12F);
    painter.setPen(QPen(border, 1));
    painter.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset puts the one-pixel border on pixel centres so it stays crisp and is not
    // clipped at the widget's edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace quorel
