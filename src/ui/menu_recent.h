#pragma once

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QVBoxLayout;
class QWidget;

namespace quorel {

// The menu's recent recordings: up to four rows with their upload state, Open (archived ones) and
// Show in folder (while the audio is on this computer), rows for uploads of recordings no longer
// listed, and Retry Uploads when some wait or are stuck.
struct MenuRecent {
    static void add(AppState& state, const DesktopActions& actions, QVBoxLayout* column,
                    QWidget* parent);
};

}  // namespace quorel
