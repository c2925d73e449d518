#pragma once

#include <string_view>

namespace quorel {

// How the settings describe the global recording shortcut.
struct ShortcutStatus {
    // The key combination as the desktop writes it.
    static constexpr std::string_view keys = "Alt+1";
    // What follows the keys: " from any app" while the shortcut is registered, otherwise why it
    // is not (another program holds it, or the desktop offers no global shortcuts).
    static std::string_view detail(bool available) {
        return available ? " from any app" : " is not available on this desktop";
    }
};

}  // namespace quorel
