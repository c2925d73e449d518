#pragma once

#include "core/shortcut/global_shortcut.h"
#include "core/util/owner_thread.h"

namespace quorel {

// The global shortcut of the desktop the program runs on, chosen when the factory is called: the
// X server's key grab when DISPLAY is set (X11GlobalShortcut), otherwise none. Wayland sessions
// without DISPLAY get none: the desktop portal's global shortcuts are not supported yet. The
// owner's thread must outlive the factory and every shortcut it makes.
GlobalShortcut::Factory desktopGlobalShortcutFactory(OwnerThread& owner);

}  // namespace quorel
