#pragma once

#include <QtWidgets/QWidget>

#include <map>
#include <string>
#include <vector>

#include "controller/app_state.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorel {

// The settings' "Meetings" tab: what a detected meeting does (one of three modes, as radio
// buttons), which meeting applications are watched, and the audio processes the detector sees
// right now.
class SettingsMeetingsTab : public QWidget {
  public:
    explicit SettingsMeetingsTab(AppState& state, QWidget* parent = nullptr);

    void refresh();

  private:
    void rebuildLiveList();

    AppState& state_;
    QButtonGroup* mode_;
    QWidget* autoStopGroup_;
    QCheckBox* autoStop_;
    QComboBox* grace_;
    std::map<std::string, QCheckBox*> groups_;
    QVBoxLayout* liveLayout_;
    QWidget* liveList_ = nullptr;
    // The processes the list shows, so that it is rebuilt only when they change.
    std::vector<AudioProcessSnapshot> shownProcesses_;
    std::set<std::string> shownFamilies_;
    bool liveShown_ = false;
};

}  // namespace quorel
