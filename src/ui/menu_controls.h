#pragma once

#include "controller/app_state.h"

class QVBoxLayout;
class QWidget;

namespace quorel {

// The menu's primary action (Start, Stop or Saving…) with the shortcut's hint, and the compact
// controls under it on one grid: meetings (mode, auto-stop, pill), microphone, project (the next
// recording's, or the running one's) and voice commands.
struct MenuControls {
    static void addPrimaryAction(AppState& state, QVBoxLayout* column, QWidget* parent);
    static void addControls(AppState& state, QVBoxLayout* column, QWidget* parent);
};

}  // namespace quorel
