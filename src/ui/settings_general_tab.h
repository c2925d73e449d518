#pragma once

#include <QtWidgets/QWidget>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quorel {

// The settings' "General" tab: starting at login, the recording pill, and the archive server
// (address, API key, connection, web dashboard).
//
// The server address is a draft: it is applied when Return is pressed, before Save, Test
// Connection and Open Web Settings, and when the window closes, so a typed address is never
// lost and never applied half typed. The API key field never shows a stored key.
class SettingsGeneralTab : public QWidget {
  public:
    SettingsGeneralTab(AppState& state, const DesktopActions& actions, QWidget* parent = nullptr);

    void refresh();
    // Loads the draft from the server address in use (the window was opened).
    void loadServerDraft();
    void commitServerDraft();
    // Moves the keyboard focus to the server address.
    void focusServer();

  private:
    void saveKey(const std::string& key);
    void updateKeyButtons();

    AppState& state_;
    const DesktopActions& actions_;
    QCheckBox* launchAtLogin_;
    QLabel* launchAtLoginError_;
    QCheckBox* showPill_;
    QLineEdit* server_;
    QLineEdit* apiKey_;
    QPushButton* saveKey_;
    QPushButton* removeKey_;
    QProgressBar* busy_;
    QLabel* connectionStatus_;
    QPushButton* testConnection_;
    QLineEdit* webURL_;
};

}  // namespace quorel
