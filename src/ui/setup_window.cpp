/*
 * Builds the setup window: a header with an icon tile, titles and one pill button per step; a
 * stack holding the three step pages; and a bottom bar with back and continue buttons. goTo sets
 * step_, shows its page and calls refresh, which restyles the icon and pills, refreshes every step
 * and relabels the buttons; AppState changes and palette changes call refresh as well. Leaving the
 * connect step by a pill, back or next first commits the typed server address. The observer added
 * in the constructor is removed in the destructor, so the state stops calling into the window once
 * it is gone.
 */
#include "ui/setup_window.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "ui/literal_text.h"
#include "ui/setup_audio_step.h"
#include "ui/setup_connect_step.h"
#include "ui/setup_meetings_step.h"
#include "ui/setup_style.h"
#include "ui/status_icon.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"
#include "ui/window_fit.h"

namespace quorel {
namespace {

// The window's width, the icon tile's and the step pills' symbols'.
constexpr int kWidth = 135 * UiMetrics::unit;
// Ten spacing units square.
constexpr int kIconSize = 10 * UiMetrics::unit;
constexpr int kPillIconSize = UiMetrics::iconSize;

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The Mid role gives the line a muted colour that follows the theme.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

}  // namespace

SetupWindow::SetupWindow(AppState& state, DesktopActions actions, QWidget* parent)
    : QWidget(parent, Qt::Window),
      state_(state),
      actions_(std::move(actions)),
      iconTile_(new QLabel(this)),
      pages_(new QStackedWidget(this)),
      connect_(new SetupConnectStep(state, actions_, this)),
      audio_(new SetupAudioStep(state, this)),
      meetings_(new SetupMeetingsStep(state, this)),
      backButton_(new QPushButton(this)),
      continueButton_(new QPushButton(QStringLiteral("Continue"), this)) {
    setObjectName("setupWindow");
    setWindowTitle(qt(SetupText::kWindowTitle));
    setWindowIcon(StatusIcon::applicationIcon());
    // A measure for the wrapped texts; the height is what the tallest step needs.
    setMinimumWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header: the icon, the title and the three step pills.
    auto* header = new QWidget(this);
    header->setObjectName("setupHeader");
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::AlternateBase);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(UiMetrics::extraLarge, UiMetrics::large, UiMetrics::extraLarge,
                                     UiMetrics::large);
    headerColumn->setSpacing(UiMetrics::medium);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(UiMetrics::medium);
    iconTile_->setObjectName("setupIcon");
    iconTile_->setFixedSize(kIconSize, kIconSize);
    iconTile_->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(iconTile_, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new QLabel(qt(SetupText::kWindowTitle), header);
    title->setObjectName("setupTitle");
    UiMetrics::apply(*title, UiMetrics::TextStyle::title);
    auto* subtitle = SetupStyle::wrappingLabel(qt(SetupText::kSubtitle), header);
    subtitle->setObjectName("setupSubtitle");
    SetupStyle::makeSecondary(*subtitle);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    titleRow->addLayout(titles, 1);
    headerColumn->addLayout(titleRow);
    auto* pillRow = new QHBoxLayout;
    pillRow->setSpacing(UiMetrics::small);
    // One pill per step, stored at the step's index so refreshPills can find it again.
    for (const SetupText::Step step : SetupText::allSteps) {
        auto* pill = new QPushButton(literalText(SetupText::title(step)), header);
        pill->setObjectName(QStringLiteral("stepPill-") + qt(SetupText::name(step)));
        pill->setFlat(true);
        pill->setCursor(Qt::PointingHandCursor);
        pill->setIconSize(QSize(kPillIconSize, kPillIconSize));
        QObject::connect(pill, &QPushButton::clicked, this, [this, step] {
            // Leaving the connect step by a pill commits its address draft, as back and next do;
            // the other steps keep no draft.
            if (step_ == SetupText::Step::connect) connect_->commitServerURLDraft();
            goTo(step);
        });
        pills_[static_cast<std::size_t>(SetupText::index(step))] = pill;
        pillRow->addWidget(pill);
    }
    pillRow->addStretch(1);
    headerColumn->addLayout(pillRow);
    column->addWidget(header);
    column->addWidget(divider(this));

    // The body: one page a step. The window is as tall as the tallest step needs, so that no
    // step scrolls and the window keeps its size from step to step.
    pages_->setObjectName("setupPages");
    connect_->setObjectName("connectStep");
    audio_->setObjectName("audioStep");
    meetings_->setObjectName("meetingsStep");
    // Each page is wrapped in a frame with margins and a trailing stretch, so a shorter page sits
    // at the top of the stack.
    for (QWidget* page : std::initializer_list<QWidget*>{connect_, audio_, meetings_}) {
        auto* frame = new QWidget(pages_);
        frame->setObjectName(page->objectName() + QStringLiteral("Body"));
        auto* frameColumn = new QVBoxLayout(frame);
        frameColumn->setContentsMargins(UiMetrics::extraLarge, UiMetrics::extraLarge,
                                        UiMetrics::extraLarge, UiMetrics::extraLarge);
        frameColumn->addWidget(page);
        frameColumn->addStretch(1);
        // Pages are added in connect, audio, meetings order, and goTo uses SetupText::index as the
        // page index, so this order must match that index.
        pages_->addWidget(frame);
    }
    column->addWidget(pages_, 1);
    column->addWidget(divider(this));

    // The bottom bar.
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(UiMetrics::extraLarge, UiMetrics::medium, UiMetrics::extraLarge,
                               UiMetrics::medium);
    backButton_->setObjectName("backButton");
    continueButton_->setObjectName("continueButton");
    continueButton_->setDefault(true);
    bottom->addWidget(backButton_);
    bottom->addStretch(1);
    bottom->addWidget(continueButton_);
    column->addLayout(bottom);

    QObject::connect(backButton_, &QPushButton::clicked, this, [this] { back(); });
    QObject::connect(continueButton_, &QPushButton::clicked, this, [this] { next(); });

    // The returned handle is kept so the destructor can remove this observer.
    observer_ = state_.addObserver([this](AppState::Property property) {
        // The meters and the clock of a recording change many times a second and show nowhere
        // here; everything else may.
        using Property = AppState::Property;
        if (property == Property::elapsed || property == Property::levels) return;
        refresh();
    });
    // The first step is chosen from whether a key is stored and whether any microphone exists.
    goTo(SetupText::initialStep(std::nullopt, state_.archive().hasAPIKey(),
                                !state_.microphones().devices().empty()));
    // Sizes the window once, after every page has been built.
    WindowFit::fit(*this);
}

SetupWindow::~SetupWindow() {
    state_.removeObserver(observer_);
}

void SetupWindow::showStep(const std::string& name) {
    // An unknown name is ignored and the current step stays.
    if (const auto step = SetupText::stepNamed(name)) goTo(*step);
}

std::string SetupWindow::step() const {
    return std::string(SetupText::name(step_));
}

void SetupWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing reloads the address field from the stored setting, discarding any draft left
    // uncommitted, and asks the archive link to check for a key again.
    connect_->loadDraft();
    state_.archive().checkAPIKeyPresence();
}

void SetupWindow::closeEvent(QCloseEvent* event) {
    // Closing cancels the audio self-test so it does not keep running behind a closed window.
    state_.cancelAudioSelfTest();
    QWidget::closeEvent(event);
}

void SetupWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Style sheets and pixmaps hold colours taken from the old palette, so refresh rebuilds them.
    if (event->type() == QEvent::PaletteChange) refresh();
}

void SetupWindow::goTo(SetupText::Step step) {
    step_ = step;
    pages_->setCurrentIndex(SetupText::index(step));
    refresh();
}

void SetupWindow::back() {
    // On the connect step the back button reads "Skip for Now": it commits the address, marks
    // setup as skipped and closes instead of moving back.
    if (step_ == SetupText::Step::connect) {
        connect_->commitServerURLDraft();
        state_.preferences().markSetupSkipped();
        close();
        return;
    }
    // Any other step moves to the one before it in allSteps, e.g. from meetings to audio.
    goTo(SetupText::allSteps[static_cast<std::size_t>(SetupText::index(step_) - 1)]);
}

void SetupWindow::next() {
    // On the last step the button reads "Finish Setup": it commits the address, completes setup
    // and closes.
    if (step_ == SetupText::Step::meetings) {
        connect_->commitServerURLDraft();
        state_.completeSetup();
        close();
        return;
    }
    if (step_ == SetupText::Step::connect) connect_->commitServerURLDraft();
    // Otherwise moves to the next step in allSteps, committing the address first when leaving
    // connect.
    goTo(SetupText::allSteps[static_cast<std::size_t>(SetupText::index(step_) + 1)]);
}

void SetupWindow::refresh() {
    const QColor accent = SetupStyle::accent(palette());
    // A soft tint of the accent at 14% opacity behind the icon; the sheet is only reapplied when
    // its text changes.
    SetupStyle::setStyleSheet(*iconTile_,
                              QStringLiteral("QLabel { background: %1; border-radius: 10px; }")
                                  .arg(SetupStyle::css(accent, 0.14)));
    // The icon is rendered at the window's own device pixel ratio.
    iconTile_->setPixmap(StatusIcon::pixmap("waveform.circle", accent, UiMetrics::largeIconSize,
                                            devicePixelRatioF()));
    refreshPills();
    connect_->refresh();
    audio_->refresh();
    meetings_->refresh();
    backButton_->setText(step_ == SetupText::Step::connect ? QStringLiteral("Skip for Now")
                                                           : QStringLiteral("Back"));
    continueButton_->setText(step_ == SetupText::Step::meetings ? QStringLiteral("Finish Setup")
                                                                : QStringLiteral("Continue"));
    // A result or a warning may need more room than the window has.
    WindowFit::grow(*this);
}

void SetupWindow::refreshPills() {
    // Collects the facts SetupText::isDone needs to judge each step finished.
    SetupText::Progress progress;
    const ArchiveLink& sync = state_.archive();
    progress.hasAPIKey = sync.hasAPIKey();
    progress.hasUploadServer = sync.uploadServer().has_value();
    progress.syncProblem = sync.syncProblem().has_value();
    progress.hasMicrophone = !state_.microphones().devices().empty();
    progress.launchAtLogin = state_.launchAtLoginStatus();
    progress.meetingDetectionMode = state_.settings().meetingDetectionMode;
    const QPalette& colors = palette();
    const QColor accent = SetupStyle::accent(colors);
    for (const SetupText::Step step : SetupText::allSteps) {
        QPushButton* pill = pills_[static_cast<std::size_t>(SetupText::index(step))];
        const bool current = step == step_;
        const bool done = SetupText::isDone(step, progress);
        pill->setProperty("done", done);
        pill->setProperty("current", current);
        // A finished step shows a green checkmark; any other shows its 1-based number (index 0
        // shows "1"), in the accent when current and the secondary tint otherwise.
        if (done) {
            pill->setIcon(QIcon(SetupStyle::symbol(
                "checkmark.circle.fill", UiColors::tint(Tint::green, colors), kPillIconSize)));
        } else {
            pill->setIcon(QIcon(SetupStyle::number(
                SetupText::index(step) + 1,
                current ? accent : UiColors::tint(Tint::secondary, colors), kPillIconSize)));
        }
        // The current pill gets an accent fill at 12%, an accent border at 45% and weight 600; the
        // others get the text colour at 4%, no visible border and weight 400.
        const QColor fill = current ? accent : colors.color(QPalette::WindowText);
        SetupStyle::setStyleSheet(
            *pill, QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                                  "border-radius: 6px; padding: 4px 12px; font-weight: %4; }")
                       .arg(SetupStyle::css(colors.color(QPalette::WindowText)),
                            SetupStyle::css(fill, current ? 0.12 : 0.04),
                            current ? SetupStyle::css(accent, 0.45) : QStringLiteral("transparent"),
                            current ? QStringLiteral("600") : QStringLiteral("400")));
    }
}

}  // namespace quorel
