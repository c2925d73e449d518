#pragma once

#include <QtWidgets/QWidget>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace quorel {

// The settings' "Audio & Storage" tab: the microphone, access to audio, how long local audio
// is kept, the space recordings take, and the recordings folder and log.
class SettingsStorageTab : public QWidget {
  public:
    SettingsStorageTab(AppState& state, const DesktopActions& actions, QWidget* parent = nullptr);

    void refresh();

  private:
    void showLogs();

    AppState& state_;
    const DesktopActions& actions_;
    QComboBox* mic_;
    QLabel* micHint_;
    QLabel* micPermission_;
    QComboBox* retention_;
    QLabel* storageUsed_;
    QWidget* prunableRow_;
    QLabel* prunable_;
    QLabel* prunableLabel_;
    // The microphones the picker lists: it is refilled only when they change, so that an open
    // list is not closed by unrelated changes.
    std::optional<std::vector<InputDevice>> listedDevices_;
};

}  // namespace quorel
