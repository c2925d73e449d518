#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "core/shortcut/global_shortcut.h"
#include "core/util/owner_thread.h"

struct _XDisplay;

namespace quorel {

// The global shortcut on an X server: Alt+1 (the Alt modifier, Mod1, with the key that types
// "1") grabbed on the root window of the display in DISPLAY, over a connection of its own.
//
// The key is grabbed once as it is and once with each combination of CapsLock and NumLock, so the
// shortcut also works while either lock is on. A thread of its own waits for the presses and posts
// the action to the owner's thread, once per press: the repeats of a held key do not count. The
// action never runs after the object is gone.
//
// Xlib is used from one thread at a time, so the display is opened without XInitThreads: create()
// opens it and grabs the key on the calling thread before the waiting thread starts, that thread
// alone uses it while it runs, and the destructor releases the key and closes the display after
// it has ended. When the X server goes away, the waiting thread stops and the shortcut no longer
// fires, but the program goes on: the first shortcut replaces Xlib's process-wide handler of lost
// connections (whose default ends the program) by one that spares the shortcuts' connections and
// passes the others to the handler it replaced.
class X11GlobalShortcut final : public GlobalShortcut {
  public:
    // Registers the shortcut; null when DISPLAY is unset, the display cannot be opened, its
    // keyboard has no "1" key, or another client already holds Alt+1 (the X server refuses the
    // grab). Called on the owner's thread, which must outlive the shortcut.
    static std::unique_ptr<X11GlobalShortcut> create(OwnerThread& owner, Action action);

    // Stops the waiting thread, releases the key and closes the connection.
    ~X11GlobalShortcut() override;
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

  private:
    // The action and whether it may still run; touched on the owner's thread only.
    struct Target {
        Action action;
        bool active = true;
    };

    X11GlobalShortcut(OwnerThread& owner, Action action, _XDisplay* display, unsigned keycode,
                      std::vector<unsigned> modifiers, int wakeFd);

    void waitForPresses();
    static void onConnectionLost(_XDisplay* display, void* self);

    OwnerThread& owner_;
    std::shared_ptr<Target> target_;
    _XDisplay* display_;
    unsigned keycode_;
    std::vector<unsigned> modifiers_;  // every grabbed combination, Alt included
    int wakeFd_;                       // an eventfd that ends the waiting thread
    bool connectionLost_ = false;      // the waiting thread's until it has ended
    std::thread waiter_;
};

}  // namespace quorel
