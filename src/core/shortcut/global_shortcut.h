#pragma once

#include <functional>
#include <memory>

namespace quorel {

// The application's one global keyboard shortcut (Alt+1, the key "1" with the Alt modifier):
// pressed anywhere on the desktop, it runs the action the shortcut was registered with. The
// platform implements it; the registration holds for the object's life, and destroying it
// releases the key. Made and destroyed on the owner's (main) thread.
class GlobalShortcut {
  public:
    // Runs on the owner's thread for every press.
    using Action = std::function<void()>;
    // Registers the shortcut; null when the desktop offers no way to, or the key is taken.
    using Factory = std::function<std::unique_ptr<GlobalShortcut>(Action action)>;

    virtual ~GlobalShortcut() = default;
};

}  // namespace quorel
