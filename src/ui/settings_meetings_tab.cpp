#include "ui/settings_meetings_tab.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <array>

#include "controller/live_audio_process_row.h"
#include "core/meeting_detection/meeting_catalog.h"
#include "ui/settings_style.h"

namespace quorel {
namespace {

constexpr std::array<int, 4> kGraceSeconds{15, 20, 30, 45};

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A switch whose label is the group's symbol, then its name over its detail.
QWidget* groupRow(const MeetingAppGroup& group, QCheckBox*& toggle, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(16);
    const QIcon image = SettingsStyle::icon(group.symbol);
    if (!image.isNull()) icon->setPixmap(image.pixmap(16, 16));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new QLabel(QString::fromStdString(group.name), row);
    texts->addWidget(name);
    texts->addWidget(SettingsStyle::caption(QString::fromStdString(group.detail), row));
    toggle = new QCheckBox(row);
    toggle->setObjectName(QString::fromStdString("meetingGroup_" + group.id));
    toggle->setAccessibleName(QString::fromStdString(group.name));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addWidget(toggle);
    return row;
}

}  // namespace

SettingsMeetingsTab::SettingsMeetingsTab(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    // Automatic Detection.
    auto* detection = new QGroupBox(SettingsStyle::literal("Automatic Detection"), content);
    detection->setObjectName("detectionSection");
    auto* detectionLayout = new QVBoxLayout(detection);
    auto* modeForm = new QFormLayout;
    mode_ = new QComboBox(detection);
    mode_->setObjectName("meetingModePicker");
    for (const MeetingDetectionMode mode : allMeetingDetectionModes) {
        mode_->addItem(qs(label(mode)), static_cast<int>(mode));
    }
    QObject::connect(mode_, &QComboBox::activated, this, [this](int index) {
        state_.setMeetingDetectionMode(
            static_cast<MeetingDetectionMode>(mode_->itemData(index).toInt()));
        refresh();
    });
    modeForm->addRow("When a meeting starts", mode_);
    detectionLayout->addLayout(modeForm);
    autoStopGroup_ = new QWidget(detection);
    auto* autoStopLayout = new QFormLayout(autoStopGroup_);
    autoStopLayout->setContentsMargins(0, 0, 0, 0);
    autoStop_ = new QCheckBox("Stop automatically when the meeting ends", autoStopGroup_);
    autoStop_->setObjectName("autoStopSwitch");
    QObject::connect(autoStop_, &QCheckBox::toggled, this, [this](bool on) {
        state_.setAutoStopOnMeetingEnd(on);
        refresh();
    });
    autoStopLayout->addRow(autoStop_);
    grace_ = new QComboBox(autoStopGroup_);
    grace_->setObjectName("gracePicker");
    for (const int seconds : kGraceSeconds) {
        grace_->addItem(QString::number(seconds) + " seconds", seconds);
    }
    QObject::connect(grace_, &QComboBox::activated, this, [this](int index) {
        state_.setStopGraceSeconds(grace_->itemData(index).toInt());
        refresh();
    });
    autoStopLayout->addRow("End-of-call grace period", grace_);
    detectionLayout->addWidget(autoStopGroup_);
    layout->addWidget(detection);

    // Watched Meeting Apps.
    auto* apps = new QGroupBox(SettingsStyle::literal("Watched Meeting Apps"), content);
    apps->setObjectName("watchedAppsSection");
    auto* appsLayout = new QVBoxLayout(apps);
    for (const MeetingAppGroup& group : MeetingCatalog::shownAppGroups()) {
        QCheckBox* toggle = nullptr;
        appsLayout->addWidget(groupRow(group, toggle, apps));
        const std::string id = group.id;
        QObject::connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
            state_.setMeetingGroup(id, on);
            refresh();
        });
        groups_[group.id] = toggle;
    }
    layout->addWidget(apps);

    // Live Audio Process Detector.
    auto* live = new QGroupBox(SettingsStyle::literal("Live Audio Process Detector"), content);
    live->setObjectName("liveProcessesSection");
    liveLayout_ = new QVBoxLayout(live);
    auto* footer = SettingsStyle::caption(
        "Shows the PipeWire audio streams Quorel sees right now (including helper subprocesses "
        "for Slack, Chrome, Zoom, and Teams).",
        live);
    footer->setObjectName("liveProcessesFooter");
    liveLayout_->addWidget(footer);
    layout->addWidget(live);
    layout->addStretch(1);

    // The tab is taller than the window: it scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("meetingsScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    refresh();
}

void SettingsMeetingsTab::refresh() {
    const AppSettings& settings = state_.settings();
    {
        const QSignalBlocker block(mode_);
        mode_->setCurrentIndex(mode_->findData(static_cast<int>(settings.meetingDetectionMode)));
    }
    autoStopGroup_->setVisible(settings.meetingDetectionMode != MeetingDetectionMode::off);
    {
        const QSignalBlocker block(autoStop_);
        autoStop_->setChecked(settings.autoStopOnMeetingEnd);
    }
    {
        // A stored value that is not one of the choices selects none.
        const QSignalBlocker block(grace_);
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
    if (!liveShown_ || shownProcesses_ != state_.liveAudioProcesses() ||
        shownFamilies_ != state_.enabledFamilies()) {
        rebuildLiveList();
    }
}

void SettingsMeetingsTab::rebuildLiveList() {
    liveShown_ = true;
    shownProcesses_ = state_.liveAudioProcesses();
    shownFamilies_ = state_.enabledFamilies();
    if (liveList_) {
        // Deferred: the list may be replaced while one of its buttons is still handling a click.
        liveList_->hide();
        liveList_->setParent(nullptr);
        liveList_->deleteLater();
    }
    liveList_ = new QWidget;
    liveList_->setObjectName("liveProcessList");
    auto* layout = new QVBoxLayout(liveList_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* refreshButton = new QPushButton(liveList_);
    refreshButton->setObjectName("refreshLiveButton");
    QObject::connect(refreshButton, &QPushButton::clicked, this,
                     [this] { state_.probeLiveMeetings(); });
    if (shownProcesses_.empty()) {
        auto* row = new QHBoxLayout;
        auto* none = new QLabel("No active audio processes detected right now.", liveList_);
        none->setObjectName("liveProcessesEmpty");
        SettingsStyle::setTone(*none, SettingsStyle::Tone::secondary);
        refreshButton->setText("Refresh");
        row->addWidget(none, 1);
        row->addWidget(refreshButton);
        layout->addLayout(row);
    } else {
        const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        for (const auto& process : LiveAudioProcessRow::rows(shownProcesses_, shownFamilies_)) {
            auto* row = new QWidget(liveList_);
            row->setObjectName("liveProcessRow");
            row->setProperty("pid", process.pid);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(8);
            auto* badge = new QLabel(QString::fromStdString(process.badge), row);
            badge->setObjectName("liveProcessBadge");
            badge->setFont(mono);
            SettingsStyle::makeCaption(*badge);
            badge->setFixedWidth(52);
            SettingsStyle::setTone(*badge, process.bothDirections ? SettingsStyle::Tone::success
                                                                  : SettingsStyle::Tone::secondary);
            auto* name = new QLabel(QString::fromStdString(process.name), row);
            name->setObjectName("liveProcessName");
            name->setTextFormat(Qt::PlainText);
            auto* watched = new QLabel(process.watched ? "Watched" : "Ignored", row);
            watched->setObjectName("liveProcessWatched");
            SettingsStyle::makeCaption(*watched);
            SettingsStyle::setTone(*watched, process.watched ? SettingsStyle::Tone::success
                                                             : SettingsStyle::Tone::secondary);
            rowLayout->addWidget(badge);
            rowLayout->addWidget(name, 1);
            rowLayout->addWidget(watched);
            layout->addWidget(row);
        }
        refreshButton->setText("Refresh Live Detector");
        layout->addWidget(refreshButton, 0, Qt::AlignLeft);
    }
    // Above the footer.
    liveLayout_->insertWidget(0, liveList_);
}

}  // namespace quorel
