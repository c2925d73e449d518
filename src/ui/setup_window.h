#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QWidget>

#include <array>
#include <string>

#include "controller/app_state.h"
#include "controller/setup_text.h"
#include "ui/desktop_actions.h"

namespace quorel {

class SetupAudioStep;
class SetupConnectStep;
class SetupMeetingsStep;

// The window "Quorel Setup & Health Check": three steps (connecting to the archive server,
// microphone and system audio with the three-second audio check, and how meetings are recorded)
// that walk a new user through setup and serve later as the health check. It observes the
// controller and calls its operations; the texts and rules come from SetupText.
//
// The window opens at the first step not yet done; the desktop may name one ("connect",
// "audio", "meetings") with showStep(). Closing it stops a running audio check. "Skip for Now"
// and "Finish Setup" record setup's outcome in the settings and close the window.
class SetupWindow final : public QWidget {
  public:
    SetupWindow(AppState& state, DesktopActions actions, QWidget* parent = nullptr);
    ~SetupWindow() override;
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    // Goes to the named step; an unknown name leaves the window where it is.
    void showStep(const std::string& step);
    // The current step's name.
    std::string step() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void goTo(SetupText::Step step);
    void refresh();
    void refreshPills();
    void back();
    void next();

    AppState& state_;
    DesktopActions actions_;
    int observer_ = 0;
    SetupText::Step step_ = SetupText::Step::connect;

    QLabel* iconTile_;
    std::array<QPushButton*, 3> pills_{};
    QStackedWidget* pages_;
    SetupConnectStep* connect_;
    SetupAudioStep* audio_;
    SetupMeetingsStep* meetings_;
    QPushButton* backButton_;
    QPushButton* continueButton_;
};

}  // namespace quorel
