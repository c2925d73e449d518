/*
 * Draws two stacked level bars. Each bar keeps the controller's target and the width currently
 * drawn. setBars hands each bar to show(), which either sets the drawn width at once or runs that
 * bar's animation from the drawn width to the target; each animation step repaints. paintEvent
 * uses the drawn width for the capsule and the target's tint and opacity for its colour.
 */
#include "ui/hud_level_pair.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

#include "ui/pill_palette.h"
#include "ui/ui_colors.h"

namespace quorel {
namespace {

constexpr int kBarHeight = 4;
constexpr int kBarGap = 3;
constexpr int kAnimationMs = 100;

}  // namespace

HUDLevelPair::HUDLevelPair(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromUtf8(PillContent::kLevelsLabel.data(),
                                        static_cast<int>(PillContent::kLevelsLabel.size())));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Each bar gets its own animation, parented to the widget so it is deleted with it. The lambda
    // holds the bar's address, which stays valid because both bars are members of this widget.
    for (Shown* bar : {&mic_, &system_}) {
        bar->animation = new QVariantAnimation(this);
        bar->animation->setDuration(kAnimationMs);
        bar->animation->setEasingCurve(QEasingCurve::Linear);
        QObject::connect(bar->animation, &QVariantAnimation::valueChanged, this,
                         [this, bar](const QVariant& value) {
                             bar->fill = value.toDouble();
                             update();
                         });
    }
}

void HUDLevelPair::setBars(const PillContent::Bar& mic, const PillContent::Bar& system,
                           bool animate) {
    show(mic_, mic, animate);
    show(system_, system, animate);
    update();
}

void HUDLevelPair::show(Shown& bar, const PillContent::Bar& target, bool animate) {
    // Only the fill width is compared. A new tint or opacity is stored but starts no animation,
    // and appears at the update() in setBars.
    const bool moved = target.fill != bar.target.fill;
    bar.target = target;
    if (!moved) return;
    bar.animation->stop();
    if (!animate) {
        bar.fill = target.fill;
        return;
    }
    // Starting from the drawn width rather than the old target means a reading that arrives
    // mid-glide continues from where the bar is, without a jump.
    bar.animation->setStartValue(bar.fill);
    bar.animation->setEndValue(target.fill);
    bar.animation->start();
}

QSize HUDLevelPair::sizeHint() const {
    // The height is two bars plus the gap: 4 + 4 + 3 = 11.
    return {static_cast<int>(PillContent::kBarWidth), kBarHeight * 2 + kBarGap};
}

void HUDLevelPair::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = kBarHeight / 2.0;
    const auto drawBar = [&](const Shown& bar, int top) {
        painter.setBrush(PillPalette::primary(palette(), 0.12));
        painter.drawRoundedRect(QRectF(0, top, PillContent::kBarWidth, kBarHeight), radius, radius);
        QColor fill = UiColors::tint(bar.target.tint, palette());
        fill.setAlphaF(static_cast<float>(bar.target.opacity));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(0, top, bar.fill, kBarHeight), radius, radius);
    };
    drawBar(mic_, 0);
    drawBar(system_, kBarHeight + kBarGap);
}

}  // namespace quorel
