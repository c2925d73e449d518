#pragma once

#include <QtWidgets/QWidget>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace quorel {

// The menu's content: one column with the header or the recording hero, the banners that apply,
// the primary action, the compact controls, messages, recent recordings and the footer. Every
// element is derived from the controller's state at each change; the clock and the meters are
// updated in place while recording so that the 0.1 s tick does not rebuild the column.
class MenuView : public QWidget {
  public:
    MenuView(AppState& state, DesktopActions actions, QWidget* parent = nullptr);
    ~MenuView() override;

    // Builds the column again from the current state (called on every change).
    void rebuild();

  private:
    void changed(AppState::Property property);
    void updateLive();

    void addHeader(QVBoxLayout* column);
    void addHero(QVBoxLayout* column);
    void addBanners(QVBoxLayout* column);
    void addPrimaryAction(QVBoxLayout* column);
    void addControls(QVBoxLayout* column);
    void addMessages(QVBoxLayout* column);
    void addRecent(QVBoxLayout* column);
    void addFooter(QVBoxLayout* column);

    AppState& state_;
    DesktopActions actions_;
    int observer_ = 0;
    QWidget* content_ = nullptr;
    // Live parts of the hero (null while idle).
    QLabel* clock_ = nullptr;
    QProgressBar* micMeter_ = nullptr;
    QProgressBar* systemMeter_ = nullptr;
};

}  // namespace quorel
