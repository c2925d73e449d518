/*
 * Builds the setup step that checks microphone access and runs the audio self-test, and redraws it
 * from AppState in refresh(). The constructor builds two cards. It wires "Re-check" to
 * refreshDevices(false) and the run button to runAudioSelfTest(), then calls refresh() once.
 * refresh() derives its outputs from three inputs: whether any microphone is listed, the recording
 * phase and SelfTestState. The outputs are the status pill, the run button's state, the meters,
 * the progress and up to two result banners. Nothing in this file calls refresh() again after
 * construction.
 */
#include "ui/setup_audio_step.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "controller/setup_text.h"
#include "ui/setup_card.h"
#include "ui/setup_style.h"
#include "ui/status_icon.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

// When the theme has no such icon, the title is text alone with no empty gap. The stretch keeps
// the title at the left.
QWidget* cardTitle(const QString& text, std::string_view symbol, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(UiMetrics::small);
    const QIcon icon = StatusIcon::icon(symbol);
    if (!icon.isNull()) {
        auto* glyph = new QLabel(row);
        glyph->setPixmap(icon.pixmap(UiMetrics::iconSize, UiMetrics::iconSize));
        layout->addWidget(glyph);
    }
    auto* label = new QLabel(text, row);
    UiMetrics::apply(*label, UiMetrics::TextStyle::headline);
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

// A meter in the next row of `grid`: its name, then the bar; the names share one column.
SetupLevelBar* meterRow(const QString& name, const char* objectName, QGridLayout* grid,
                        QWidget* parent) {
    // Each call appends a row, so the meters appear in call order: Mic above System.
    const int row = grid->rowCount();
    auto* label = new QLabel(name, parent);
    UiMetrics::apply(*label, UiMetrics::TextStyle::caption);
    auto* bar = new SetupLevelBar(parent);
    bar->setObjectName(objectName);
    grid->addWidget(label, row, 0);
    grid->addWidget(bar, row, 1);
    return bar;
}

}  // namespace

// progress_ is created with runningPanel_ as its parent. This works because members are
// initialised in declaration order, and runningPanel_ is declared first in the header. The level
// bars stay null until meterRow creates them in the body.
SetupAudioStep::SetupAudioStep(AppState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      micPill_(new QLabel(this)),
      recheckButton_(new QPushButton(QStringLiteral("Re-check"), this)),
      runButton_(new QPushButton(QStringLiteral("Run 3-Second Audio Check"), this)),
      runSpinner_(new QProgressBar(this)),
      runHint_(new QLabel(QStringLiteral("Speak or play audio…"), this)),
      runningPanel_(new QWidget(this)),
      progress_(new QProgressBar(runningPanel_)),
      micLevel_(nullptr),
      systemLevel_(nullptr),
      firstResult_(new SetupBanner(this)),
      secondResult_(new SetupBanner(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(UiMetrics::large);
    column->addWidget(SetupStyle::sectionIntro(
        QStringLiteral("Verify microphone & system audio"),
        QStringLiteral("Quorel captures your voice and the other side of every meeting on "
                       "separate tracks."),
        this));

    auto* cards = new QVBoxLayout;
    cards->setSpacing(UiMetrics::medium);
    column->addLayout(cards);

    // Microphone access. Programs of the desktop session may record from the microphone without
    // asking, so access reads as granted; the button re-reads it all the same.
    auto* micCard = new SetupCard(this);
    micCard->setObjectName("microphoneCard");
    auto* micHeader = new QHBoxLayout;
    micHeader->addWidget(cardTitle(QStringLiteral("Microphone Access"), "waveform.circle", micCard),
                         1);
    micPill_->setObjectName("micStatusPill");
    UiMetrics::apply(*micPill_, UiMetrics::TextStyle::caption);
    micHeader->addWidget(micPill_);
    micCard->content()->addLayout(micHeader);
    auto* micText = SetupStyle::wrappingLabel(
        QStringLiteral("Linux lets the programs of your desktop session use the microphone "
                       "without a permission prompt, so Quorel never asks mid-call."),
        micCard);
    micText->setObjectName("micAccessText");
    SetupStyle::makeSecondary(*micText);
    micCard->content()->addWidget(micText);
    recheckButton_->setObjectName("recheckMicButton");
    auto* micButtons = new QHBoxLayout;
    micButtons->addWidget(recheckButton_);
    micButtons->addStretch(1);
    micCard->content()->addLayout(micButtons);
    cards->addWidget(micCard);

    // System audio and the check.
    auto* systemCard = new SetupCard(this);
    systemCard->setObjectName("systemAudioCard");
    systemCard->content()->addWidget(
        cardTitle(QStringLiteral("System Audio Recording"), "waveform", systemCard));
    auto* systemText = SetupStyle::wrappingLabel(
        QStringLiteral("Quorel records what this computer plays from the sound server's monitor "
                       "of your default output; no permission is needed. Run the 3-second check "
                       "below to verify it."),
        systemCard);
    systemText->setObjectName("systemAudioText");
    SetupStyle::makeSecondary(*systemText);
    systemCard->content()->addWidget(systemText);
    auto* divider = new QFrame(systemCard);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    systemCard->content()->addWidget(divider);

    auto* runRow = new QHBoxLayout;
    runRow->setSpacing(UiMetrics::small);
    runButton_->setObjectName("runAudioCheckButton");
    // As the default button, Return in the step triggers the check.
    runButton_->setDefault(true);
    runSpinner_->setObjectName("audioCheckSpinner");
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    runSpinner_->setRange(0, 0);
    runSpinner_->setTextVisible(false);
    runSpinner_->setFixedSize(10 * UiMetrics::unit, UiMetrics::small);
    runHint_->setObjectName("audioCheckHint");
    SetupStyle::makeSecondary(*runHint_);
    runRow->addWidget(runButton_);
    runRow->addWidget(runSpinner_);
    runRow->addWidget(runHint_);
    runRow->addStretch(1);
    systemCard->content()->addLayout(runRow);

    runningPanel_->setObjectName("audioCheckMeters");
    auto* meters = new QVBoxLayout(runningPanel_);
    meters->setContentsMargins(0, 0, 0, 0);
    meters->setSpacing(UiMetrics::medium);
    progress_->setObjectName("audioCheckProgress");
    // As 0 to 1000, the test's progress fraction is rounded to the nearest thousandth: 0.3337
    // becomes 334.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(UiMetrics::small);
    meters->addWidget(progress_);
    auto* levels = new QGridLayout;
    levels->setHorizontalSpacing(UiMetrics::small);
    levels->setVerticalSpacing(UiMetrics::small);
    // Only the bar column stretches, so the names share a column as wide as the widest name.
    levels->setColumnStretch(1, 1);
    micLevel_ = meterRow(QStringLiteral("Mic"), "micLevelBar", levels, runningPanel_);
    systemLevel_ = meterRow(QStringLiteral("System"), "systemLevelBar", levels, runningPanel_);
    meters->addLayout(levels);
    systemCard->content()->addWidget(runningPanel_);

    firstResult_->setObjectName("audioCheckResult1");
    secondResult_->setObjectName("audioCheckResult2");
    systemCard->content()->addWidget(firstResult_);
    systemCard->content()->addWidget(secondResult_);
    cards->addWidget(systemCard);
    column->addStretch(1);

    connect(recheckButton_, &QPushButton::clicked, this,
            [this] { state_.microphones().refreshDevices(false); });
    connect(runButton_, &QPushButton::clicked, this, [this] { state_.runAudioSelfTest(); });
    refresh();
}

void SetupAudioStep::refresh() {
    const SetupText::Pill pill = SetupText::microphonePill(!state_.microphones().devices().empty());
    const QColor pillColor = UiColors::tint(pill.tint, palette());
    micPill_->setText(QString::fromStdString(pill.text));
    // The style sheet is rebuilt on every refresh from the current palette. The pill's text colour
    // and background both come from the same tint, with 0.14 passed for the background.
    SetupStyle::setStyleSheet(
        *micPill_,
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 4px 8px; "
                       "font-weight: 600; }")
            .arg(SetupStyle::css(pillColor), SetupStyle::css(pillColor, 0.14)));
    // Re-check is offered only while no microphone is listed.
    recheckButton_->setVisible(state_.microphones().devices().empty());

    const SelfTestState& test = state_.selfTestState();
    // The check can run only if a microphone is listed and recording is idle, and SelfTestState
    // must also permit it.
    runButton_->setEnabled(
        SetupText::audioCheckEnabled(!state_.microphones().devices().empty(),
                                     state_.recording().phase() == AppState::Phase::idle, test));
    runSpinner_->setVisible(test.isRunning());
    runHint_->setVisible(test.isRunning());
    runningPanel_->setVisible(test.isRunning());
    progress_->setValue(static_cast<int>(std::lround(test.progress * 1000)));
    // The colours are set on every refresh, so they follow the palette at that moment.
    micLevel_->setColor(UiColors::tint(Tint::green, palette()));
    systemLevel_->setColor(UiColors::tint(Tint::blue, palette()));
    // The levels drop to 0 when no test is running, so the bars do not hold the last reading.
    micLevel_->setLevel(test.isRunning() ? test.micLevel : 0);
    systemLevel_->setLevel(test.isRunning() ? test.systemLevel : 0);

    const auto banners = SetupText::selfTestBanners(test);
    // At most two banners are shown; any beyond the second are dropped. With none, both slots are
    // given nullopt.
    firstResult_->show(banners.size() > 0 ? std::optional(banners[0]) : std::nullopt);
    secondResult_->show(banners.size() > 1 ? std::optional(banners[1]) : std::nullopt);
}

}  // namespace quorel
