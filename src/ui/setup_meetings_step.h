#pragma once

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QWidget>

#include <map>
#include <string>

#include "controller/app_state.h"
#include "ui/setup_banner.h"

namespace quorel {

// The setup window's third step: starting at login, what a detected meeting does (one of three
// modes, as radio buttons), the recording pill, and which meeting applications are watched.
class SetupMeetingsStep final : public QWidget {
  public:
    explicit SetupMeetingsStep(AppState& state, QWidget* parent = nullptr);

    void refresh();

  private:
    AppState& state_;

    QCheckBox* launchAtLogin_;
    SetupBanner* launchAtLoginBanner_;
    // The three detection modes as radio buttons, by their mode.
    QButtonGroup* modes_;
    QCheckBox* autoStop_;
    QCheckBox* recordingPill_;
    // By group id.
    std::map<std::string, QCheckBox*> groups_;
};

}  // namespace quorel
