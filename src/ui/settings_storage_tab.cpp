/*
 * Builds the Storage settings page: a microphone picker with its recording hint and a permission
 * row, an audio-check button, the retention picker, storage usage with a refresh button, a row for
 * audio that can be freed, and buttons for the recordings and log folders. Handlers call into
 * AppState, and the pickers then call refresh. refresh re-reads devices, recording phase, settings
 * and storage stats into the widgets. It refills the microphone list only when the device list has
 * changed.
 */
#include "ui/settings_storage_tab.h"

#include <QtCore/QLocale>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/util/count_text.h"
#include "ui/settings_style.h"
#include "ui/ui_metrics.h"

namespace quorel {
namespace {

// Uses the default locale and Qt's default IEC units with two decimals. For example, 1536 bytes
// gives "1.50 KiB".
QString fileSize(std::int64_t bytes) {
    return QLocale().formattedDataSize(bytes);
}

QString retentionText(RetentionPolicy policy) {
    switch (policy) {
        case RetentionPolicy::days30:
            return "30 days after upload";
        case RetentionPolicy::days90:
            return "90 days after upload";
        case RetentionPolicy::forever:
            return "Keep forever";
    }
    // A policy missing from the switch gets an empty label.
    return {};
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

SettingsStorageTab::SettingsStorageTab(AppState& state, const DesktopActions& actions,
                                       QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions) {
    auto* layout = SettingsStyle::tabColumn(*this);

    // Audio Capture & Permissions.
    const auto audio = SettingsStyle::section("Audio Capture & Permissions", "audioSection", this);
    auto* audioForm = SettingsStyle::form();
    audio.column->addLayout(audioForm);
    mic_ = new QComboBox(audio.box);
    mic_->setObjectName("micPicker");
    QObject::connect(mic_, &QComboBox::activated, this, [this](int index) {
        // The "No microphone found" item carries no data, so choosing it gives an invalid QVariant
        // and only refreshes.
        const QVariant uid = mic_->itemData(index);
        if (uid.isValid()) state_.microphones().setSelectedMic(uid.toString().toStdString());
        refresh();
    });
    audioForm->addRow("Microphone", mic_);
    micHint_ =
        SettingsStyle::caption("Stop the current recording to switch microphones.", audio.box);
    micHint_->setObjectName("micHint");
    // An empty label puts the hint under the picker in the field column.
    audioForm->addRow(QString(), micHint_);
    // Microphone access needs no grant on this desktop; the row still says when it is missing.
    micPermission_ = new QLabel(audio.box);
    micPermission_->setObjectName("micPermissionStatus");
    audioForm->addRow("Microphone Permission", micPermission_);
    // System audio is the sound server's monitor, which needs no privacy setting either: what
    // remains of the row is the audio check.
    auto* audioCheck = button("Run Audio Check…", "runAudioCheckButton", audio.box);
    QObject::connect(audioCheck, &QPushButton::clicked, this, [this] {
        // Opens setup at its "audio" section; does nothing if the action is unset.
        if (actions_.openSetup) actions_.openSetup(std::string("audio"));
    });
    auto* systemRow = new QHBoxLayout;
    systemRow->addWidget(audioCheck);
    systemRow->addStretch(1);
    audioForm->addRow("System Audio Recording", systemRow);
    layout->addWidget(audio.box);

    // Local Storage & Logs.
    const auto storage = SettingsStyle::section("Local Storage & Logs", "storageSection", this);
    auto* storageForm = SettingsStyle::form();
    retention_ = new QComboBox(storage.box);
    retention_->setObjectName("retentionPicker");
    for (const RetentionPolicy policy : allRetentionPolicies) {
        // The enum's integer value is the item data, which refresh looks up with findData.
        retention_->addItem(retentionText(policy), static_cast<int>(policy));
    }
    QObject::connect(retention_, &QComboBox::activated, this, [this](int index) {
        state_.preferences().setRetentionPolicy(
            static_cast<RetentionPolicy>(retention_->itemData(index).toInt()));
        refresh();
    });
    auto* retentionRow = new QHBoxLayout;
    retentionRow->addWidget(retention_);
    retentionRow->addStretch(1);
    storageForm->addRow("Local Audio Retention", retentionRow);

    auto* usedRow = new QHBoxLayout;
    usedRow->setSpacing(UiMetrics::small);
    storageUsed_ = new QLabel(storage.box);
    storageUsed_->setObjectName("storageUsed");
    auto* refreshStats = button("Refresh", "refreshStorageButton", storage.box);
    QObject::connect(refreshStats, &QPushButton::clicked, this,
                     [this] { state_.refreshStorageStats(); });
    usedRow->addWidget(storageUsed_, 1);
    usedRow->addWidget(refreshStats);
    storageForm->addRow("Local Storage Used", usedRow);

    prunableRow_ = new QWidget(storage.box);
    auto* prunableLayout = new QHBoxLayout(prunableRow_);
    prunableLayout->setContentsMargins(0, 0, 0, 0);
    prunableLayout->setSpacing(UiMetrics::small);
    prunable_ = new QLabel(prunableRow_);
    prunable_->setObjectName("prunableBytes");
    SettingsStyle::setTint(*prunable_, Tint::secondary);
    auto* freeUp = button("Free Up Uploaded Audio", "freeUpButton", prunableRow_);
    QObject::connect(freeUp, &QPushButton::clicked, this, [this] { state_.freeUpUploadedAudio(); });
    prunableLayout->addWidget(prunable_, 1);
    prunableLayout->addWidget(freeUp);
    // Kept as a member so refresh can hide the label together with its row.
    prunableLabel_ = new QLabel("Safe to Free (Uploaded)", storage.box);
    storageForm->addRow(prunableLabel_, prunableRow_);
    storage.column->addLayout(storageForm);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(UiMetrics::small);
    auto* openFolder = new QPushButton("Open Recordings Folder", storage.box);
    openFolder->setObjectName("openRecordingsButton");
    QObject::connect(openFolder, &QPushButton::clicked, this, [this] {
        // Does nothing when there is no recordings root or no reveal action.
        if (state_.root() && actions_.revealFolder) actions_.revealFolder(*state_.root());
    });
    auto* logs = new QPushButton("Show Diagnostic Logs", storage.box);
    logs->setObjectName("showLogsButton");
    QObject::connect(logs, &QPushButton::clicked, this, [this] { showLogs(); });
    folderRow->addWidget(openFolder);
    folderRow->addWidget(logs);
    folderRow->addStretch(1);
    storage.column->addLayout(folderRow);
    auto* footer = SettingsStyle::caption(
        "Local audio files are never deleted until Quorel confirms every segment is durably "
        "stored on the server.",
        storage.box);
    footer->setObjectName("storageFooter");
    storage.column->addWidget(footer);
    layout->addWidget(storage.box);
    layout->addStretch(1);

    refresh();
}

void SettingsStorageTab::refresh() {
    {
        const QSignalBlocker block(mic_);
        // Comparing with listedDevices_ avoids clearing and refilling the combo on every refresh.
        // The blocker keeps the rebuild from emitting signals.
        if (listedDevices_ != state_.microphones().devices()) {
            listedDevices_ = state_.microphones().devices();
            mic_->clear();
            for (const InputDevice& device : state_.microphones().devices()) {
                mic_->addItem(QString::fromStdString(device.name),
                              QString::fromStdString(device.uid));
            }
            // A placeholder item with no data, so the picker is not blank when there are no
            // devices.
            if (state_.microphones().devices().empty()) mic_->addItem("No microphone found");
        }
        // With no devices, index 0 selects the placeholder. Otherwise the selected uid is looked
        // up, and a uid not in the list gives -1, clearing the picker.
        if (state_.microphones().devices().empty()) {
            mic_->setCurrentIndex(0);
        } else {
            const auto& selected = state_.microphones().selectedMicUID();
            mic_->setCurrentIndex(selected ? mic_->findData(QString::fromStdString(*selected))
                                           : -1);
        }
    }
    // Switching is allowed only while idle with at least one device. The hint shows throughout any
    // other phase.
    const bool idle = state_.recording().phase() == AppState::Phase::idle;
    mic_->setEnabled(idle && !state_.microphones().devices().empty());
    micHint_->setVisible(!idle);

    // Recording needs no permission on this system.
    micPermission_->setText("Granted");
    SettingsStyle::setTint(*micPermission_, Tint::green);

    {
        const QSignalBlocker block(retention_);
        retention_->setCurrentIndex(
            retention_->findData(static_cast<int>(state_.settings().retentionPolicy)));
    }
    const LocalStorageStats& stats = state_.storageStats();
    // Shows the total size followed by the recording count in parentheses.
    storageUsed_->setText(fileSize(stats.totalBytes) + " (" +
                          QString::fromStdString(CountText::of(stats.recordingCount, "recording")) +
                          ")");
    SettingsStyle::setTint(*storageUsed_, Tint::secondary);
    // Any prunable byte shows the row; zero hides both the row and its form label.
    const bool prunable = stats.prunableBytes >= 1;
    prunableRow_->setVisible(prunable);
    prunableLabel_->setVisible(prunable);
    prunable_->setText(fileSize(stats.prunableBytes));
}

void SettingsStorageTab::showLogs() {
    // Returns quietly when there is no log file or no reveal action.
    const auto file = state_.logFile();
    if (!file || !actions_.revealFolder) return;
    // The file manager opens the log's folder: quorel.log is there once anything was logged.
    actions_.revealFolder(file->parent_path());
}

}  // namespace quorel
