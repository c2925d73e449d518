#pragma once

#include <QtWidgets/QWidget>

#include <string>

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QTabWidget;

namespace quorel {

class SettingsGeneralTab;
class SettingsMeetingsTab;
class SettingsStorageTab;
class SettingsVoiceTab;

// The settings window: four tabs of controls bound to the controller's settings and to the
// project sync, each change taking effect at once. It is as large as its largest tab, and grows
// when its content does. It observes the controller while it exists
// and holds nothing but the typed server address and API key.
//
// Showing it reads the server address into its draft and refreshes what may be stale (the
// stored key's presence, launch at login, storage use, the live audio processes); closing it
// applies the typed server address.
class SettingsWindow : public QWidget {
  public:
    SettingsWindow(AppState& state, DesktopActions actions, QWidget* parent = nullptr);
    ~SettingsWindow() override;
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Selects a tab by name: "general", "meetings", "audio" or "voice"; "connection" is the
    // general tab with the server address focused. Unknown names change nothing.
    void showTab(const std::string& tab);
    // The name of the selected tab.
    std::string currentTab() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void changed(AppState::Property property);

    AppState& state_;
    DesktopActions actions_;
    int observer_ = 0;
    QTabWidget* tabs_;
    SettingsGeneralTab* general_;
    SettingsMeetingsTab* meetings_;
    SettingsStorageTab* storage_;
    SettingsVoiceTab* voice_;
};

}  // namespace quorel
