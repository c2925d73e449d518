/*
 * Builds the meetings step from two cards. The first holds the login switch with its note and
 * banner, the detection-mode radio buttons, and the auto-stop and pill switches. The second is a
 * two-column grid with one switch per catalog group. Each control writes straight to AppState or
 * its preferences when clicked, and refresh sets every control back from state_.settings() and the
 * login status. clicked and idClicked fire on user clicks and not on setChecked, so refresh can
 * set controls without writing settings back.
 */
#include "ui/setup_meetings_step.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "core/meeting_detection/meeting_catalog.h"
#include "ui/literal_text.h"
#include "ui/setup_card.h"
#include "ui/setup_style.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

// Converts using the view's length, so the text needs no terminating zero.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SetupMeetingsStep::SetupMeetingsStep(AppState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      launchAtLogin_(new QCheckBox(QStringLiteral("Launch Quorel at Login"), this)),
      launchAtLoginBanner_(new SetupBanner(this)),
      modes_(new QButtonGroup(this)),
      autoStop_(new QCheckBox(QStringLiteral("Stop automatically when the meeting ends"), this)),
      recordingPill_(new QCheckBox(QStringLiteral("Show compact floating recording pill"), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(UiMetrics::large);
    column->addWidget(SetupStyle::sectionIntro(
        QStringLiteral("Always-on meeting capture"),
        QStringLiteral("Quorel lives quietly in your system tray, starts automatically on login, "
                       "and records every call hands-free."),
        this));

    auto* options = new SetupCard(this);
    options->setObjectName("meetingOptionsCard");
    launchAtLogin_->setObjectName("launchAtLoginSwitch");
    UiMetrics::apply(*launchAtLogin_, UiMetrics::TextStyle::headline);
    options->content()->addWidget(launchAtLogin_);
    auto* loginNote = SetupStyle::wrappingLabel(
        QStringLiteral("Recommended so Quorel is always running before your first call."), options);
    loginNote->setObjectName("launchAtLoginNote");
    SetupStyle::makeSecondary(*loginNote);
    options->content()->addWidget(loginNote);
    launchAtLoginBanner_->setObjectName("launchAtLoginBanner");
    options->content()->addWidget(launchAtLoginBanner_);

    auto* modeLabel = new QLabel(QStringLiteral("When a meeting starts"), options);
    options->content()->addWidget(modeLabel);
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(UiMetrics::large);
    // Each radio button's id in the group is the mode's integer value; idClicked casts it back to
    // a mode, and refresh looks the button up by the stored mode.
    for (const MeetingDetectionMode mode : allMeetingDetectionModes) {
        auto* choice = new QRadioButton(literalText(label(mode)), options);
        choice->setObjectName(QStringLiteral("meetingMode-") + qt(toString(mode)));
        modes_->addButton(choice, static_cast<int>(mode));
        modeRow->addWidget(choice);
    }
    modeRow->addStretch(1);
    options->content()->addLayout(modeRow);
    autoStop_->setObjectName("autoStopSwitch");
    options->content()->addWidget(autoStop_);
    // Unlike elsewhere, no window can be kept out of a screen share on this desktop, so the
    // pill's label does not promise that.
    recordingPill_->setObjectName("recordingPillSwitch");
    options->content()->addWidget(recordingPill_);
    column->addWidget(options);

    auto* apps = new SetupCard(this);
    apps->setObjectName("watchedAppsCard");
    auto* appsTitle = new QLabel(QStringLiteral("Watched Meeting Apps"), apps);
    UiMetrics::apply(*appsTitle, UiMetrics::TextStyle::headline);
    apps->content()->addWidget(appsTitle);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(UiMetrics::medium);
    grid->setVerticalSpacing(UiMetrics::small);
    // index counts the cells already placed; index / 2 gives the row and index % 2 the column, so
    // the fifth group (index 4) lands in row 2, column 0.
    int index = 0;
    for (const MeetingAppGroup& group : MeetingCatalog::shownAppGroups()) {
        auto* cell = new QWidget(apps);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(0, 0, 0, 0);
        cellColumn->setSpacing(0);
        auto* toggle = new QCheckBox(literalText(group.name), cell);
        toggle->setObjectName(QString::fromStdString("meetingGroup-" + group.id));
        auto* detail = SetupStyle::wrappingLabel(QString::fromStdString(group.detail), cell);
        detail->setObjectName(QString::fromStdString("meetingGroupDetail-" + group.id));
        UiMetrics::apply(*detail, UiMetrics::TextStyle::caption);
        SetupStyle::makeSecondary(*detail);
        // Under the switch's text, past its box.
        detail->setContentsMargins(
            toggle->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, toggle) +
                toggle->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, toggle),
            0, 0, 0);
        cellColumn->addWidget(toggle);
        cellColumn->addWidget(detail);
        grid->addWidget(cell, index / 2, index % 2, Qt::AlignTop);
        // The group id is captured by value, so each lambda keeps its own id after the loop moves
        // on.
        connect(toggle, &QCheckBox::clicked, this,
                [this, id = group.id](bool on) { state_.preferences().setMeetingGroup(id, on); });
        // Keyed by group id; a later group with the same id would replace the earlier entry, and
        // refresh would then set only that later switch.
        groups_[group.id] = toggle;
        ++index;
    }
    // Equal stretch makes both columns share the card's width evenly.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    apps->content()->addLayout(grid);
    column->addWidget(apps);
    column->addStretch(1);

    // The login switch goes to AppState itself rather than to preferences, and refresh reads the
    // resulting status back.
    connect(launchAtLogin_, &QCheckBox::clicked, this,
            [this](bool on) { state_.setLaunchAtLogin(on); });
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
        state_.preferences().setMeetingDetectionMode(static_cast<MeetingDetectionMode>(id));
    });
    connect(autoStop_, &QCheckBox::clicked, this,
            [this](bool on) { state_.preferences().setAutoStopOnMeetingEnd(on); });
    connect(recordingPill_, &QCheckBox::clicked, this,
            [this](bool on) { state_.preferences().setShowRecordingHUD(on); });
    // Sets the initial checked states from the current settings.
    refresh();
}

void SetupMeetingsStep::refresh() {
    const AppSettings& settings = state_.settings();
    const LaunchAtLogin::Status status = state_.launchAtLoginStatus();
    // The switch is checked only for the enabled status and is disabled only when login start is
    // unavailable.
    launchAtLogin_->setChecked(status == LaunchAtLogin::Status::enabled);
    launchAtLogin_->setEnabled(status != LaunchAtLogin::Status::unavailable);
    // The banner takes the status and any error from the last attempt; passing it no banner hides
    // it.
    launchAtLoginBanner_->show(SetupText::launchAtLoginBanner(status, state_.launchAtLoginError()));
    // button() returns null for an id that has no button, and the current selection is then left
    // as it is.
    if (QAbstractButton* chosen = modes_->button(static_cast<int>(settings.meetingDetectionMode))) {
        chosen->setChecked(true);
    }
    // Auto-stop is hidden while detection is off, but its checked state is still kept in step with
    // the setting.
    autoStop_->setVisible(settings.meetingDetectionMode != MeetingDetectionMode::off);
    autoStop_->setChecked(settings.autoStopOnMeetingEnd);
    recordingPill_->setChecked(settings.showRecordingHUD);
    for (const auto& [id, toggle] : groups_) {
        // Each switch is checked exactly when its id is in the enabled set; ids in the set without
        // a switch are ignored.
        toggle->setChecked(settings.enabledMeetingGroupIDs.contains(id));
    }
}

}  // namespace quorel
