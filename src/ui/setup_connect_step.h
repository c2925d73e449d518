#pragma once

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"
#include "ui/setup_banner.h"

namespace quorel {

// The setup window's first step: the archive server's address and the API key, saved and
// tested against the server. The address is a draft until it is committed (by the test, the
// link to the dashboard, or leaving the step).
class SetupConnectStep final : public QWidget {
  public:
    SetupConnectStep(AppState& state, DesktopActions actions, QWidget* parent = nullptr);

    // Shows the controller's state.
    void refresh();
    // The address field takes the configured address again.
    void loadDraft();
    // The address as typed, without blanks at either end, becomes the server's address when it
    // differs from it.
    void commitServerURLDraft();
    // Stores a typed key, then tests the connection; with no key typed, tests the stored one.
    void saveAndTestConnection();

  private:
    AppState& state_;
    DesktopActions actions_;
    std::optional<std::string> saveError_;

    QLineEdit* serverField_;
    QPushButton* apiKeyLink_;
    QLineEdit* apiKeyField_;
    QPushButton* testButton_;
    QProgressBar* spinner_;
    QLabel* keySavedSymbol_;
    QLabel* keySaved_;
    SetupBanner* banner_;
};

}  // namespace quorel
