/*
 * Builds the Meetings settings page: radio buttons for the detection mode, an auto-stop switch and
 * grace picker hidden when detection is off, one switch per shown meeting-app group, and a list of
 * live audio processes. Each handler writes a preference and calls refresh. refresh sets every
 * control from settings with its signals blocked. It rebuilds the live list only when the
 * detector's processes or enabled families differ from those last shown. The live list is a
 * separate widget that is replaced whole and inserted at the top of its section, above the footer
 * caption.
 */
#include "ui/settings_meetings_tab.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include <array>

#include "controller/live_audio_process_row.h"
#include "core/meeting_detection/meeting_catalog.h"
#include "ui/settings_style.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

// The grace choices, stored as item data. A stored value outside them, say 60, leaves the picker
// with no selection.
constexpr std::array<int, 4> kGraceSeconds{15, 20, 30, 45};

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A switch whose label is the group's symbol, then its name over its detail.
QWidget* groupRow(const MeetingAppGroup& group, QCheckBox*& toggle, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(UiMetrics::small);
    // Without the symbol in the desktop's theme the row goes without rather than keep an empty
    // slot.
    const QIcon image = SettingsStyle::icon(group.symbol);
    if (!image.isNull()) {
        auto* icon = new QLabel(row);
        icon->setFixedWidth(UiMetrics::iconSize);
        icon->setPixmap(image.pixmap(UiMetrics::iconSize, UiMetrics::iconSize));
        layout->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new QLabel(QString::fromStdString(group.name), row);
    texts->addWidget(name);
    texts->addWidget(SettingsStyle::caption(QString::fromStdString(group.detail), row));
    toggle = new QCheckBox(row);
    toggle->setObjectName(QString::fromStdString("meetingGroup_" + group.id));
    // The checkbox has no text of its own, so the group's name is its accessible name.
    toggle->setAccessibleName(QString::fromStdString(group.name));
    layout->addLayout(texts, 1);
    layout->addWidget(toggle);
    return row;
}

}  // namespace

SettingsMeetingsTab::SettingsMeetingsTab(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* layout = SettingsStyle::tabColumn(*this);

    // Automatic Detection: one of three modes, as radio buttons.
    const auto detection = SettingsStyle::section("Automatic Detection", "detectionSection", this);
    auto* modeForm = SettingsStyle::form();
    auto* modes = new QVBoxLayout;
    modes->setSpacing(UiMetrics::tight);
    mode_ = new QButtonGroup(this);
    for (const MeetingDetectionMode mode : allMeetingDetectionModes) {
        auto* choice =
            new QRadioButton(qs(label(mode)).replace('&', QStringLiteral("&&")), detection.box);
        choice->setObjectName(QString::fromUtf8("meetingMode_") + qs(toString(mode)));
        // The button id is the enum's integer value, so idClicked can cast it back and refresh can
        // look the button up by the stored mode.
        mode_->addButton(choice, static_cast<int>(mode));
        modes->addWidget(choice);
    }
    QObject::connect(mode_, &QButtonGroup::idClicked, this, [this](int id) {
        state_.preferences().setMeetingDetectionMode(static_cast<MeetingDetectionMode>(id));
        refresh();
    });
    modeForm->addRow("When a meeting starts", modes);
    detection.column->addLayout(modeForm);
    // The switch and picker share one container, so refresh hides both together when the mode is
    // off.
    autoStopGroup_ = new QWidget(detection.box);
    auto* autoStopLayout = SettingsStyle::form();
    autoStopGroup_->setLayout(autoStopLayout);
    autoStop_ = new QCheckBox("Stop automatically when the meeting ends", autoStopGroup_);
    autoStop_->setObjectName("autoStopSwitch");
    QObject::connect(autoStop_, &QCheckBox::toggled, this, [this](bool on) {
        state_.preferences().setAutoStopOnMeetingEnd(on);
        refresh();
    });
    // An empty label places the switch in the field column, aligned with the picker below it.
    autoStopLayout->addRow(QString(), autoStop_);
    grace_ = new QComboBox(autoStopGroup_);
    grace_->setObjectName("gracePicker");
    for (const int seconds : kGraceSeconds) {
        grace_->addItem(QString::number(seconds) + " seconds", seconds);
    }
    // activated fires only on a user choice, not on refresh's setCurrentIndex.
    QObject::connect(grace_, &QComboBox::activated, this, [this](int index) {
        state_.preferences().setStopGraceSeconds(grace_->itemData(index).toInt());
        refresh();
    });
    auto* graceRow = new QHBoxLayout;
    graceRow->addWidget(grace_);
    graceRow->addStretch(1);
    autoStopLayout->addRow("End-of-call grace period", graceRow);
    detection.column->addWidget(autoStopGroup_);
    layout->addWidget(detection.box);

    // Watched Meeting Apps.
    const auto apps = SettingsStyle::section("Watched Meeting Apps", "watchedAppsSection", this);
    for (const MeetingAppGroup& group : MeetingCatalog::shownAppGroups()) {
        QCheckBox* toggle = nullptr;
        apps.column->addWidget(groupRow(group, toggle, apps.box));
        // The id is copied, so the handler owns its string rather than referring to the loop's
        // group.
        const std::string id = group.id;
        QObject::connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
            state_.preferences().setMeetingGroup(id, on);
            refresh();
        });
        // A second group with the same id would replace the first in the map, and refresh would
        // then update only the later switch.
        groups_[group.id] = toggle;
    }
    layout->addWidget(apps.box);

    // Live Audio Process Detector.
    const auto live =
        SettingsStyle::section("Live Audio Process Detector", "liveProcessesSection", this);
    // Kept so rebuildLiveList can insert each new list at index 0 of this section.
    liveLayout_ = live.column;
    auto* footer = SettingsStyle::caption(
        "Shows the PipeWire audio streams Quorel sees right now (including helper subprocesses "
        "for Slack, Chrome, Zoom, and Teams).",
        live.box);
    footer->setObjectName("liveProcessesFooter");
    liveLayout_->addWidget(footer);
    layout->addWidget(live.box);
    layout->addStretch(1);

    refresh();
}

void SettingsMeetingsTab::refresh() {
    const AppSettings& settings = state_.settings();
    // button() returns null for a mode that has no button, and then the checked choice stays as it
    // was. Checking one button unchecks the others, since the group is exclusive.
    if (QAbstractButton* chosen = mode_->button(static_cast<int>(settings.meetingDetectionMode))) {
        chosen->setChecked(true);
    }
    autoStopGroup_->setVisible(settings.meetingDetectionMode != MeetingDetectionMode::off);
    {
        const QSignalBlocker block(autoStop_);
        autoStop_->setChecked(settings.autoStopOnMeetingEnd);
    }
    {
        // A stored value that is not one of the choices selects none.
        const QSignalBlocker block(grace_);
        // The last matching item wins, and -1 clears the selection. For example, a stored 30 gives
        // index 2, and a stored 60 gives -1.
        int index = -1;
        for (int i = 0; i < grace_->count(); ++i) {
            if (grace_->itemData(i).toInt() == settings.stopGraceSeconds) index = i;
        }
        grace_->setCurrentIndex(index);
    }
    for (const auto& [id, toggle] : groups_) {
        const QSignalBlocker block(toggle);
        toggle->setChecked(settings.enabledMeetingGroupIDs.contains(id));
    }
    // liveShown_ forces the first build even when the detector reports no processes, since that
    // equals the empty snapshot member.
    if (!liveShown_ || shownProcesses_ != state_.meetings().liveAudioProcesses() ||
        shownFamilies_ != state_.meetings().enabledFamilies()) {
        rebuildLiveList();
    }
}

void SettingsMeetingsTab::rebuildLiveList() {
    // The snapshot is taken before building, so later refreshes compare against exactly what is
    // drawn.
    liveShown_ = true;
    shownProcesses_ = state_.meetings().liveAudioProcesses();
    shownFamilies_ = state_.meetings().enabledFamilies();
    if (liveList_) {
        // Deferred: the list may be replaced while one of its buttons is still handling a click.
        liveList_->hide();
        // Detaching removes it from the layout at once, and deleteLater frees it after the current
        // event finishes.
        liveList_->setParent(nullptr);
        liveList_->deleteLater();
    }
    // Created without a parent; insertWidget below gives it one.
    liveList_ = new QWidget;
    liveList_->setObjectName("liveProcessList");
    auto* layout = new QVBoxLayout(liveList_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* refreshButton = new QPushButton(liveList_);
    refreshButton->setObjectName("refreshLiveButton");
    QObject::connect(refreshButton, &QPushButton::clicked, this,
                     [this] { state_.meetings().probe(); });
    // With no processes, a message and a "Refresh" button share one row. Otherwise the process
    // rows come first, followed by a left-aligned "Refresh Live Detector" button.
    if (shownProcesses_.empty()) {
        auto* row = new QHBoxLayout;
        auto* none = new QLabel("No active audio processes detected right now.", liveList_);
        none->setObjectName("liveProcessesEmpty");
        SettingsStyle::setTint(*none, Tint::secondary);
        refreshButton->setText("Refresh");
        row->addWidget(none, 1);
        row->addWidget(refreshButton);
        layout->addLayout(row);
    } else {
        const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Rows are derived from both the processes and the enabled families, so Watched or Ignored
        // follows which groups are on.
        for (const auto& process : LiveAudioProcessRow::rows(shownProcesses_, shownFamilies_)) {
            auto* row = new QWidget(liveList_);
            row->setObjectName("liveProcessRow");
            row->setProperty("pid", process.pid);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(UiMetrics::small);
            auto* badge = new QLabel(QString::fromStdString(process.badge), row);
            badge->setObjectName("liveProcessBadge");
            badge->setFont(mono);
            SettingsStyle::makeCaption(*badge);
            badge->setMinimumWidth(13 * UiMetrics::unit);
            // Green marks a process whose bothDirections flag is set; every other process is grey.
            SettingsStyle::setTint(*badge, process.bothDirections ? Tint::green : Tint::secondary);
            auto* name = new QLabel(QString::fromStdString(process.name), row);
            name->setObjectName("liveProcessName");
            // Plain text keeps a process name containing markup from being rendered.
            name->setTextFormat(Qt::PlainText);
            auto* watched = new QLabel(process.watched ? "Watched" : "Ignored", row);
            watched->setObjectName("liveProcessWatched");
            SettingsStyle::makeCaption(*watched);
            SettingsStyle::setTint(*watched, process.watched ? Tint::green : Tint::secondary);
            rowLayout->addWidget(badge);
            rowLayout->addWidget(name, 1);
            rowLayout->addWidget(watched);
            layout->addWidget(row);
        }
        refreshButton->setText("Refresh Live Detector");
        layout->addWidget(refreshButton, 0, Qt::AlignLeft);
    }
    // Above the footer, and shown now rather than by the layout later, so that the window's size
    // counts it when it grows.
    liveLayout_->insertWidget(0, liveList_);
    liveList_->show();
}

}  // namespace quorel
