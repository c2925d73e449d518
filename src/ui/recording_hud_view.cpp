/*
 * Builds and paints the recording pill's single row and keeps it in step with the application
 * state. The constructor lays out the status dot or its spinner, the elided title over the
 * subtitle, the level pair, the silence warning and Stop or its spinner, then registers an
 * observer; the destructor removes it. refresh takes a fresh PillContent snapshot and toggles each
 * pair so that one of dot and spinner, and one of Stop and spinner, shows. paintEvent draws the
 * capsule behind the children, and sizeHint keeps the row within fixed bounds.
 */
#include "ui/recording_hud_view.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <string_view>

#include "ui/hud_level_pair.h"
#include "ui/pill_palette.h"
#include "ui/ui_colors.h"

namespace quorel {
namespace {

// Bounds applied by the constructor and sizeHint; kTitleMinWidth is also the elided title's
// minimum width hint.
constexpr int kMinWidth = 274;
constexpr int kMaxWidth = 340;
constexpr int kMinHeight = 44;
constexpr int kTitleMinWidth = 96;

// Converts by pointer and length, so the view need not end in a null character.
QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The red recording dot, 9 points across with a soft red glow around it.
class StatusDot final : public QWidget {
  public:
    // 15 pixels leaves room around the 4.5-radius dot for the 7.5-radius glow drawn in paintEvent.
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(15, 15); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF centre = QRectF(rect()).center();
        const QColor red = UiColors::tint(Tint::red, palette());
        // The gradient radius of 7.5 matches the glow ellipse: 45% red out to 55% of the radius
        // (about 4.1), fading to transparent at its edge, so the glow shows just beyond the solid
        // dot.
        QRadialGradient glow(centre, 4.5 + 3);
        QColor inner = red;
        inner.setAlphaF(0.45F);
        QColor outer = red;
        outer.setAlphaF(0);
        glow.setColorAt(0.55, inner);
        glow.setColorAt(1, outer);
        painter.setBrush(glow);
        painter.drawEllipse(centre, 7.5, 7.5);
        painter.setBrush(red);
        painter.drawEllipse(centre, 4.5, 4.5);
    }
};

// A small turning arc: something is under way (audio not flowing yet, the recording being saved).
class Spinner final : public QWidget {
  public:
    // The timer is a child of the widget and is deleted with it.
    Spinner(int size, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
        setFixedSize(size, size);
        // Each 80 ms tick turns the arc 30 degrees, so a full turn takes 12 ticks, under a second.
        timer_->setInterval(80);
        QObject::connect(timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

  protected:
    // The timer runs only while the spinner is shown, so a hidden spinner causes no repaints.
    void showEvent(QShowEvent*) override { timer_->start(); }
    void hideEvent(QHideEvent*) override { timer_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Spinners wider than 12 draw the arc at 60% of their side, smaller ones at full size: the
        // 24-pixel stop spinner draws a 14.4-pixel arc, the 10-pixel status spinner a 10-pixel
        // one.
        const double side = std::min(width(), height()) * (width() > 12 ? 0.6 : 1.0);
        // For the two spinners in use: 14.4 gets a 2-pixel pen, 10 a 1.5-pixel pen.
        const double pen = side > 12 ? 2 : 1.5;
        // Shrinking the box by the pen width keeps the stroke inside the widget.
        QRectF box(0, 0, side - pen, side - pen);
        box.moveCenter(QRectF(rect()).center());
        painter.setPen(
            QPen(PillPalette::primary(palette(), 0.7), pen, Qt::SolidLine, Qt::RoundCap));
        // Qt's angles are in sixteenths of a degree and run counter-clockwise; negating angle_
        // turns the start clockwise, and the 270-degree span leaves a quarter gap.
        painter.drawArc(box, -angle_ * 16, 270 * 16);
    }

  private:
    QTimer* timer_;
    int angle_ = 0;
};

// Stop: a white square on a red circle 24 points across.
class StopButton final : public QToolButton {
  public:
    explicit StopButton(QWidget* parent) : QToolButton(parent) {
        setFixedSize(24, 24);
        setAutoRaise(true);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor red = UiColors::tint(Tint::red, palette());
        // While held down the circle is drawn in a darker red.
        if (isDown()) red = red.darker(115);
        painter.setBrush(red);
        painter.drawEllipse(QRectF(rect()));
        painter.setBrush(Qt::white);
        QRectF square(0, 0, 9, 9);
        square.moveCenter(QRectF(rect()).center());
        painter.drawRoundedRect(square, 1.5, 1.5);
    }
};

// A one-line label that cuts its text at the end, with "…", when it has less room than the text
// needs; text() stays the whole text.
class ElidedLabel final : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {}
    QSize minimumSizeHint() const override {
        // The layout may shrink the title to kTitleMinWidth; any width below the text's own is
        // handled by eliding in paintEvent.
        return {kTitleMinWidth, QLabel::minimumSizeHint().height()};
    }

  protected:
    // The label paints its own text so that only the drawn string is cut, while text() and the
    // tooltip keep the whole title.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect box = contentsRect();
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }
};

// The orange warning triangle with its exclamation mark, 12 points high.
QIcon warningIcon(const QPalette& palette) {
    // Drawn at 32 pixels and shown at 14 (setIconSize), so the shape is scaled down.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(16, 3);
    triangle.lineTo(30, 28);
    triangle.lineTo(2, 28);
    triangle.closeSubpath();
    const QColor orange = UiColors::tint(Tint::orange, palette);
    // A thick round-joined pen stroked over the filled path rounds the triangle's corners.
    painter.setPen(QPen(orange, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(orange);
    painter.drawPath(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(14.5, 10, 3, 10), 1.5, 1.5);
    painter.drawEllipse(QPointF(16, 24), 1.8, 1.8);
    painter.end();
    return QIcon(pixmap);
}

// The font is taken by value, so the caller's font is left unchanged.
QFont sized(QFont font, int pixels, QFont::Weight weight) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace

RecordingHUDView::RecordingHUDView(AppState& state, std::function<void()> openSoundSettings,
                                   QWidget* parent)
    : QWidget(parent), state_(state) {
    setMinimumSize(kMinWidth, kMinHeight);
    setMaximumWidth(kMaxWidth);

    // The margins and spacing are the ones described in the class comment.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    statusDot_ = new StatusDot(this);
    // Shown by refresh in the dot's place while the content has no status dot.
    statusSpinner_ = new Spinner(10, this);
    row->addWidget(statusDot_, 0, Qt::AlignVCenter);
    row->addWidget(statusSpinner_, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->setContentsMargins(0, 0, 0, 0);
    title_ = new ElidedLabel(this);
    title_->setObjectName("pillTitle");
    title_->setFont(sized(font(), 12, QFont::DemiBold));
    title_->setMinimumWidth(kTitleMinWidth);
    title_->setTextFormat(Qt::PlainText);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("pillSubtitle");
    subtitle_->setFont(sized(font(), 11, QFont::Medium));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    // Stretch factor 1 hands the titles the row's spare width.
    row->addLayout(titles, 1);

    row->addSpacing(4);
    row->addStretch();

    levels_ = new HUDLevelPair(this);
    levels_->setObjectName("pillLevels");
    row->addWidget(levels_, 0, Qt::AlignVCenter);

    silenceWarning_ = new QToolButton(this);
    silenceWarning_->setObjectName("pillSilenceWarning");
    silenceWarning_->setAutoRaise(true);
    silenceWarning_->setFocusPolicy(Qt::NoFocus);
    // The icon is drawn once, from the palette the view has at construction.
    silenceWarning_->setIcon(warningIcon(palette()));
    silenceWarning_->setIconSize(QSize(14, 14));
    silenceWarning_->setToolTip(qText(PillContent::kSilenceTooltip));
    silenceWarning_->setAccessibleName(qText(PillContent::kSilenceTooltip));
    silenceWarning_->setCursor(Qt::PointingHandCursor);
    // The callback is moved into the lambda; an empty function makes the click do nothing.
    QObject::connect(silenceWarning_, &QToolButton::clicked, this,
                     [open = std::move(openSoundSettings)] {
                         if (open) open();
                     });
    row->addWidget(silenceWarning_, 0, Qt::AlignVCenter);

    stop_ = new StopButton(this);
    stop_->setObjectName("pillStop");
    stop_->setToolTip(qText(PillContent::kStopLabel));
    stop_->setAccessibleName(qText(PillContent::kStopLabel));
    QObject::connect(stop_, &QToolButton::clicked, this,
                     [this] { state_.recording().stop(AppState::StopReason::user); });
    stopSpinner_ = new Spinner(24, this);
    stopSpinner_->setObjectName("pillStopSpinner");
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    row->addWidget(stopSpinner_, 0, Qt::AlignVCenter);

    // The first refresh passes false, so the meters start at their values without animating.
    refresh(false);
    // Only the listed properties trigger a refresh, each animated; the returned id is what the
    // destructor needs to remove this observer, whose lambda holds this.
    observer_ = state_.addObserver([this](AppState::Property property) {
        switch (property) {
            case AppState::Property::phase:
            case AppState::Property::elapsed:
            case AppState::Property::levels:
            case AppState::Property::systemAudioSilent:
            case AppState::Property::settings:
            case AppState::Property::currentProject:
            case AppState::Property::activeMeeting:
                refresh(true);
                break;
            default:
                break;
        }
    });
}

// Removing the observer keeps the state from calling a lambda that points at the destroyed view.
RecordingHUDView::~RecordingHUDView() {
    state_.removeObserver(observer_);
}

QSize RecordingHUDView::sizeHint() const {
    // Example: a layout wanting 390 by 30 gets 340 by 44; one wanting 200 wide gets 274.
    const QSize wanted = QWidget::sizeHint();
    return {std::clamp(wanted.width(), kMinWidth, kMaxWidth),
            std::max(wanted.height(), kMinHeight)};
}

void RecordingHUDView::refresh(bool animate) {
    // The whole content is recomputed from the state each time and kept for content().
    content_ = PillContent::of(state_);
    statusDot_->setVisible(content_.statusDot);
    statusSpinner_->setVisible(!content_.statusDot);
    const QString title = QString::fromStdString(content_.title);
    // Setting the text only when it differs keeps refreshes for the clock or meters from resetting
    // the label and its tooltip.
    if (title_->text() != title) {
        title_->setText(title);
        title_->setToolTip(title);
    }
    subtitle_->setText(QString::fromStdString(content_.subtitle));
    // The meters animate toward their new values only when refresh is called with animate true.
    levels_->setBars(content_.mic, content_.system, animate);
    silenceWarning_->setVisible(content_.silenceWarning);
    stop_->setVisible(content_.stopButton);
    stopSpinner_->setVisible(!content_.stopButton);
}

void RecordingHUDView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel centres the 1-pixel border on whole pixels, so it is not clipped
    // at the edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the height makes both ends full semicircles.
    const double radius = box.height() / 2;
    // The border is the text colour at 14% opacity, drawn around the capsule fill.
    painter.setPen(QPen(PillPalette::primary(palette(), 0.14), 1));
    painter.setBrush(PillPalette::capsule(palette()));
    painter.drawRoundedRect(box, radius, radius);
}

}  // namespace quorel
