#pragma once

#include <QtWidgets/QWidget>

#include "controller/app_state.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace quorel {

// The top of the menu: the product's header with its state badge while no recording runs, the
// recording hero (dot or spinner, title, Keep going, clock, project capsule, both meters, the
// silence warning) while one does. The clock and the meters change in place.
class MenuHero : public QWidget {
  public:
    MenuHero(AppState& state, QWidget* parent);

    // Shows the current clock and meters; false when the hero no longer matches the state it
    // was built for (capture began or the phase changed), and must be built again.
    bool updateLive();

  private:
    void buildHeader(QVBoxLayout* column);
    void buildHero(QVBoxLayout* column);

    AppState& state_;
    AppState::Phase builtPhase_;
    bool builtCapturing_ = false;
    QLabel* clock_ = nullptr;
    QProgressBar* micMeter_ = nullptr;
    QProgressBar* systemMeter_ = nullptr;
};

}  // namespace quorel
