#pragma once

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QWidget>

#include <map>
#include <string>

#include "controller/app_state.h"
#include "ui/setup_banner.h"

namespace quorel {

// The setup window's third step: starting at login, what a detected meeting does, the
// recording pill, and which meeting applications are watched.
class SetupMeetingsStep final : public QWidget {
  public:
    explicit SetupMeetingsStep(AppState& state, QWidget* parent = nullptr);

    void refresh();

  private:
    AppState& state_;

    QCheckBox* launchAtLogin_;
    SetupBanner* launchAtLoginBanner_;
    QComboBox* modePicker_;
    QCheckBox* autoStop_;
    QCheckBox* recordingPill_;
    // By group id.
    std::map<std::string, QCheckBox*> groups_;
};

}  // namespace quorel
