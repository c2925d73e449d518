#pragma once

#include <QtWidgets/QWidget>

#include <utility>
#include <vector>

#include "controller/app_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quorel {

// The settings' "Voice & Shortcuts" tab: the global recording shortcut, the voice command
// switch, the speech model, whether its file is on disk, and whether it is quick enough on this
// computer (with buttons for the quicker models when it is not).
class SettingsVoiceTab : public QWidget {
  public:
    explicit SettingsVoiceTab(AppState& state, QWidget* parent = nullptr);

    void refresh();

  private:
    AppState& state_;
    QLabel* shortcutDetail_;
    QCheckBox* listening_;
    QComboBox* model_;
    QProgressBar* progress_;
    QLabel* percent_;
    QLabel* downloadedIcon_;
    // Whether the desktop's theme has the check mark that precedes "Downloaded".
    bool hasDownloadedIcon_ = false;
    QLabel* downloaded_;
    QLabel* problem_;
    QPushButton* download_;
    QLabel* speed_;
    // One button per model, shown for the models the speed advice offers.
    std::vector<std::pair<VoiceModel, QPushButton*>> quicker_;
};

}  // namespace quorel
