#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "controller/app_state.h"
#include "ui/setup_banner.h"
#include "ui/setup_level_bar.h"

namespace quorel {

// The setup window's second step: microphone access, and the three-second audio check that
// proves the microphone and the system audio both deliver signal, with a meter for each.
class SetupAudioStep final : public QWidget {
  public:
    explicit SetupAudioStep(AppState& state, QWidget* parent = nullptr);

    void refresh();

  private:
    AppState& state_;

    QLabel* micPill_;
    QPushButton* recheckButton_;
    QPushButton* runButton_;
    QProgressBar* runSpinner_;
    QLabel* runHint_;
    QWidget* runningPanel_;
    QProgressBar* progress_;
    SetupLevelBar* micLevel_;
    SetupLevelBar* systemLevel_;
    SetupBanner* firstResult_;
    SetupBanner* secondResult_;
};

}  // namespace quorel
