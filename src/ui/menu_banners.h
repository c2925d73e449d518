#pragma once

#include "controller/app_state.h"
#include "ui/desktop_actions.h"

class QVBoxLayout;
class QWidget;

namespace quorel {

// The menu's banners, each only while it applies and in this order: finish setup, the detected
// meeting's prompt, the running recording's project question, and the upload problem.
struct MenuBanners {
    // Adds the banners that apply to `column`; their controls act on `state` and `actions`.
    static void add(AppState& state, const DesktopActions& actions, QVBoxLayout* column,
                    QWidget* parent);
};

}  // namespace quorel
