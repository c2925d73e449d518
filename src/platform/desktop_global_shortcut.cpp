/*
 * Returns a factory that reads DISPLAY each time it is called, so the choice follows the
 * environment at that moment; an empty DISPLAY counts as unset and yields nullptr.
 */
#include "platform/desktop_global_shortcut.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/x11_global_shortcut.h"

namespace quorel {

GlobalShortcut::Factory desktopGlobalShortcutFactory(OwnerThread& owner) {
    return [&owner](GlobalShortcut::Action action) -> std::unique_ptr<GlobalShortcut> {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') {
            return X11GlobalShortcut::create(owner, std::move(action));
        }
        return nullptr;
    };
}

}  // namespace quorel
