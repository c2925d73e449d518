/*
 * Builds the top of the menu in one of two shapes, chosen once in the constructor from the
 * recording phase. While recording or stopping it shows the recording hero: status, clock, project
 * capsule and two level meters. In every other phase it shows the product header with its state
 * pill. The phase and capture flag seen at construction are kept, so updateLive can tell when the
 * built shape no longer fits. Until then updateLive only rewrites the clock text, its spoken name
 * and the meter values and tints. When it returns false, the caller builds a new widget.
 */
#include "ui/menu_hero.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "controller/audio_meter.h"
#include "controller/clock_text.h"
#include "controller/menu_text.h"
#include "ui/menu_widgets.h"
#include "ui/ui_colors.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

using W = MenuWidgets;

// Green for a normal microphone level, red once AudioMeter reports the level as clipping.
Tint micTint(float level) {
    return AudioMeter::clips(level) ? Tint::red : Tint::green;
}

// Silence outranks clipping: a silent system capture is orange whatever its level. Otherwise the
// bar is red when clipping and blue for a normal level.
Tint systemTint(float level, bool silent) {
    if (silent) return Tint::orange;
    return AudioMeter::clips(level) ? Tint::red : Tint::blue;
}

// The clock label's accessible name: ClockText's spoken form behind a fixed prefix, in place of
// the digits shown on screen.
QString spokenClock(double seconds) {
    return W::text("Recording time " + ClockText::spokenClock(seconds));
}

}  // namespace

// The phase and capture flag are stored before building, because updateLive compares against
// exactly these values. Recording and stopping get the hero; any other phase gets the header.
MenuHero::MenuHero(AppState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      builtPhase_(state.recording().phase()),
      builtCapturing_(state.recording().isCapturing()) {
    setObjectName("menuHero");
    auto* column = new QVBoxLayout(this);
    // No margins of its own; the column this widget is placed in supplies the spacing around it.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(UiMetrics::small);
    if (builtPhase_ == AppState::Phase::recording || builtPhase_ == AppState::Phase::stopping) {
        buildHero(column);
    } else {
        buildHeader(column);
    }
}

// Returns false without touching any widget when the phase or capture flag differs from the built
// one. For example, the first audio turns isCapturing from false to true, and the spinner must
// become the dot. Otherwise it refreshes whichever of clock and meters exist. In the header shape
// all three pointers stay null, so only the true result remains.
bool MenuHero::updateLive() {
    if (state_.recording().phase() != builtPhase_ ||
        state_.recording().isCapturing() != builtCapturing_)
        return false;
    if (clock_) {
        clock_->setText(W::text(ClockText::clock(state_.recording().elapsed())));
        clock_->setAccessibleName(spokenClock(state_.recording().elapsed()));
    }
    // The levels are read once, so both meters show the same snapshot.
    const auto levels = state_.recording().levels();
    if (micMeter_) W::setMeter(*micMeter_, levels.mic, micTint(levels.mic));
    if (systemMeter_) {
        W::setMeter(*systemMeter_, levels.system,
                    systemTint(levels.system, state_.recording().systemAudioSilent()));
    }
    return true;
}

void MenuHero::buildHeader(QVBoxLayout* column) {
    auto* line = W::row();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    auto* name = W::label("Quorel", "productName", this);
    UiMetrics::apply(*name, UiMetrics::TextStyle::title);
    titles->addWidget(name);
    // The caption depends only on whether setup is needed and on the meeting detection mode.
    auto* caption = W::label(W::text(MenuText::headerCaption(
                                 state_.needsSetup(), state_.settings().meetingDetectionMode)),
                             "headerCaption", this);
    W::colour(caption, Tint::secondary);
    titles->addWidget(caption);
    // Stretch 1 gives the titles the spare width, so the pill keeps its natural size at the right
    // edge.
    line->addLayout(titles, 1);

    // MenuText picks the pill's label and tint from five inputs: starting phase, setup need,
    // upload attention, an upload in progress, and detection mode.
    const auto badge = MenuText::headerPill(state_.recording().phase() == AppState::Phase::starting,
                                            state_.needsSetup(), state_.uploadNeedsAttention(),
                                            state_.archive().sendingId().has_value(),
                                            state_.settings().meetingDetectionMode);
    auto* pill = W::label(W::text(badge.label), "headerPill", this);
    // Kept on one line so the rounded border wraps a single row of text.
    pill->setWordWrap(false);
    // The tint is resolved against this widget's palette and used for both the text and the border
    // colour.
    const QString tint = UiColors::tintName(badge.tint, palette());
    pill->setStyleSheet("color: " + tint + "; border: 1px solid " + tint +
                        "; border-radius: 9px; padding: 1px 8px;");
    line->addWidget(pill, 0, Qt::AlignTop);
    column->addLayout(line);
}

void MenuHero::buildHero(QVBoxLayout* column) {
    // Stopping means Saving: no Keep going link, and the spinner in place of the dot.
    const bool stopping = builtPhase_ == AppState::Phase::stopping;
    auto* status = W::row();
    // The red dot as soon as audio arrives; until then (and while saving) the spinner.
    if (builtCapturing_ && !stopping) {
        auto* dot = W::symbol("record.circle.fill", Tint::red, UiMetrics::iconSize, this);
        dot->setObjectName("recordingDot");
        status->addWidget(dot);
    } else {
        status->addWidget(W::spinner(this));
    }
    const auto& meeting = state_.meetings().activeMeeting();
    // The meeting's app name reaches the title only while a meeting is active; otherwise MenuText
    // gets nullopt.
    auto* title = W::title(W::text(MenuText::heroTitle(
                               stopping, meeting ? std::optional(meeting->appName) : std::nullopt)),
                           "heroTitle", this);
    status->addWidget(title, 1);
    // Keep going appears only when a meeting is active, auto-stop on meeting end is on, and the
    // phase is not stopping. A click asks the meetings controller to keep recording. Because this
    // widget is the connection's context, the connection ends with it.
    if (meeting && state_.settings().autoStopOnMeetingEnd && !stopping) {
        auto* keep = W::link("Keep going", "keepGoingButton", this);
        keep->setToolTip(W::text("Do not stop automatically when " + meeting->appName + " ends"));
        QObject::connect(keep, &QPushButton::clicked, this,
                         [this] { state_.meetings().keepRecording(); });
        status->addWidget(keep);
    }
    column->addLayout(status);

    auto* clockRow = W::row();
    // Stored so updateLive can rewrite the text on each tick without a rebuild.
    clock_ = W::label(W::text(ClockText::clock(state_.recording().elapsed())), "heroClock", this);
    clock_->setWordWrap(false);
    // A fixed-width font keeps the clock from shifting as digits change. Its size is 1.4 times
    // this widget's display text style.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(UiMetrics::font(font(), UiMetrics::TextStyle::display).pointSizeF() * 1.4);
    digits.setWeight(QFont::DemiBold);
    clock_->setFont(digits);
    clock_->setAccessibleName(spokenClock(state_.recording().elapsed()));
    clockRow->addWidget(clock_, 1);
    // The capsule appears only when the running recording has a project. Its border takes the
    // palette's Mid colour.
    if (const auto& project = state_.recording().currentProject()) {
        auto* capsule = W::label(W::text(project->name), "projectCapsule", this);
        capsule->setWordWrap(false);
        capsule->setStyleSheet("border: 1px solid " + palette().color(QPalette::Mid).name() +
                               "; border-radius: 8px; padding: 1px 6px;");
        clockRow->addWidget(capsule, 0, Qt::AlignVCenter);
    }
    column->addLayout(clockRow);

    // The meters on one grid, so that both bars start at the same place whatever the names.
    const auto levels = state_.recording().levels();
    // Falls back to No microphone when none is selected or the selected UID matches no listed
    // device. The loop does not stop at a match, so the last device with that UID wins.
    std::string micName = "No microphone";
    for (const auto& device : state_.microphones().devices()) {
        if (state_.microphones().selectedMicUID() &&
            device.uid == *state_.microphones().selectedMicUID()) {
            micName = device.name;
        }
    }
    const bool silent = state_.recording().systemAudioSilent();
    auto* meters = new QGridLayout();
    meters->setHorizontalSpacing(UiMetrics::small);
    meters->setVerticalSpacing(UiMetrics::tight);
    // Column 2 holds the bars and takes all spare width.
    meters->setColumnStretch(2, 1);
    // Places one meter on grid row line: icon in column 0, name in column 1, bar in column 2.
    const auto addMeter = [&](int line, std::string_view symbol, const std::string& name,
                              QProgressBar* bar) {
        meters->addWidget(W::symbol(symbol, std::nullopt, UiMetrics::iconSize, this), line, 0);
        auto* words = W::label(W::text(name), "meterLabel", this);
        // Short names on one line; long device names wrap rather than push their bar aside.
        constexpr int kNameColumn = 140;
        // For example, a name measuring 80 px gets a minimum width of 81 and stays on one line. A
        // name measuring 300 px is held at exactly 140 px and wraps.
        words->setMinimumWidth(
            std::min(kNameColumn, words->fontMetrics().horizontalAdvance(words->text()) + 1));
        words->setMaximumWidth(kNameColumn);
        meters->addWidget(words, line, 1);
        meters->addWidget(bar, line, 2);
    };
    // Both meters are kept for updateLive and start with the current levels and tints.
    micMeter_ = W::meter(levels.mic, micTint(levels.mic), "micMeter", this);
    addMeter(0, "mic.fill", micName, micMeter_);
    systemMeter_ = W::meter(levels.system, systemTint(levels.system, silent), "systemMeter", this);
    addMeter(1, "speaker.wave.2.fill", "System audio", systemMeter_);
    column->addLayout(meters);
    // The warning belongs to the built shape: updateLive only retints the system meter when
    // silence changes, it never adds or removes this notice.
    if (silent) {
        // The desktop has no permission for recording what it plays, so the advice is about the
        // output itself.
        column->addWidget(W::notice("exclamationmark.triangle.fill", Tint::orange,
                                    "No system audio detected \u2014 check that the sound plays "
                                    "on the default output.",
                                    "silentWarning", this));
    }
}

}  // namespace quorel
