#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <functional>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QVBoxLayout;

namespace quorel {

class MenuHero;

// The menu's content: one column with the header or the recording hero, the banners that apply,
// the primary action, the compact controls, messages, recent recordings and the footer. Every
// element is derived from the controller's state at each change; the clock and the meters are
// updated in place while recording so that the 0.1 s tick does not rebuild the column.
//
// Nothing moves under a pointer that rests on one of the menu's controls: a change that arrives
// then is shown once the pointer leaves the control, unless the user just acted in the menu (a
// click on Stop shows Saving… at once).
class MenuView : public QWidget {
  public:
    // The menu's width; its height follows the content.
    static constexpr int kWidth = 360;

    MenuView(AppState& state, DesktopActions actions, QWidget* parent = nullptr);
    ~MenuView() override;

    // Builds the column again from the current state.
    void rebuild();
    // Called after each rebuild, when the content's size may have changed (the window fits it).
    void setContentChanged(std::function<void()> contentChanged);
    // Whether a change waits for the pointer to leave a control.
    bool rebuildPending() const { return pending_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void changed(AppState::Property property);
    void requestRebuild();
    bool pointerRestsOnControl() const;
    void addMessages(QVBoxLayout* column);
    void addFooter(QVBoxLayout* column);

    AppState& state_;
    DesktopActions actions_;
    int observer_ = 0;
    QWidget* content_ = nullptr;
    MenuHero* hero_ = nullptr;
    std::function<void()> contentChanged_;
    bool pending_ = false;
    QTimer pointerPoll_;
    QElapsedTimer lastAction_;
};

}  // namespace quorel
