/*
 * Shows an optional banner as a symbol followed by a wrapping, selectable line of text, and hides
 * itself while there is none. show stores the banner and its tint, then paint fills both labels
 * from that stored copy. Because paint reads only the stored banner, changeEvent can call it again
 * on a palette change to redraw the symbol in the new theme's colour.
 */
#include "ui/setup_banner.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>

#include "ui/setup_style.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"

namespace quorel {

SetupBanner::SetupBanner(QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), text_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(UiMetrics::small);
    symbol_->setFixedSize(UiMetrics::iconSize, UiMetrics::iconSize);
    symbol_->setObjectName("bannerSymbol");
    text_->setObjectName("bannerText");
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    // Starts hidden; only a call to show with a banner makes it visible.
    setVisible(false);
}

void SetupBanner::show(const std::optional<SetupText::Banner>& banner) {
    banner_ = banner;
    // tint_ mirrors the banner's tint so tint() can answer without the whole banner, and it is
    // empty whenever the banner is.
    tint_ = banner ? std::optional(banner->tint) : std::nullopt;
    // Painting before the visibility change means the widget never appears still holding the
    // previous banner's text or symbol.
    paint();
    setVisible(banner.has_value());
}

QString SetupBanner::text() const {
    return text_->text();
}

void SetupBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbol pixmap has its colour baked in, so a new palette needs a fresh paint.
    if (event->type() == QEvent::PaletteChange) paint();
}

void SetupBanner::paint() {
    // With no banner both labels are emptied, so text() then returns an empty string.
    if (!banner_) {
        text_->clear();
        symbol_->clear();
        return;
    }
    const QColor color = UiColors::tint(banner_->tint, palette());
    symbol_->setPixmap(SetupStyle::symbol(banner_->symbol, color, UiMetrics::iconSize));
    text_->setText(QString::fromStdString(banner_->text));
    // The secondary colour says the banner is only a note.
    text_->setForegroundRole(banner_->tint == Tint::secondary ? QPalette::PlaceholderText
                                                              : QPalette::WindowText);
}

}  // namespace quorel
