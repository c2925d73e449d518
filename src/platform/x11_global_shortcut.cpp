#include "platform/x11_global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace quorel {

namespace {

// The X error handler is one for the whole process. While a grab is checked, it is replaced by one
// that notes the errors of that display and passes every other display's errors on; the mutex
// keeps two checks from replacing it at once.
std::mutex grabCheckMutex;
Display* checkedDisplay = nullptr;
bool grabFailed = false;
XErrorHandler previousErrorHandler = nullptr;

int noteGrabError(Display* display, XErrorEvent* error) {
    if (display == checkedDisplay) {
        // BadAccess: another client holds the combination. Any other error fails the grab too.
        grabFailed = true;
        return 0;
    }
    return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

// Grabs `keycode` with each of `modifiers` on the root window; false when the server refused any
// of them, and then none is held.
bool grabKey(Display* display, unsigned keycode, const std::vector<unsigned>& modifiers) {
    const Window root = DefaultRootWindow(display);
    std::lock_guard lock(grabCheckMutex);
    checkedDisplay = display;
    grabFailed = false;
    previousErrorHandler = XSetErrorHandler(noteGrabError);
    for (const unsigned mask : modifiers) {
        XGrabKey(display, static_cast<int>(keycode), mask, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    XSync(display, False);
    const bool failed = grabFailed;
    if (failed) {
        // Releasing a combination this client does not hold is no error.
        for (const unsigned mask : modifiers) {
            XUngrabKey(display, static_cast<int>(keycode), mask, root);
        }
        XSync(display, False);
    }
    XSetErrorHandler(previousErrorHandler);
    previousErrorHandler = nullptr;
    checkedDisplay = nullptr;
    return !failed;
}

// The modifier NumLock sets on this server (Mod2 on nearly every keymap, which is also the answer
// when the keymap has no NumLock key).
unsigned numLockMask(Display* display) {
    unsigned mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map != nullptr && numLock != 0) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) {
                    mask = 1u << modifier;
                }
            }
        }
    }
    if (map != nullptr) XFreeModifiermap(map);
    return mask != 0 && mask != Mod1Mask && mask != LockMask ? mask : Mod2Mask;
}

// Xlib's answer to a lost connection is one handler for the whole process, whose default ends
// the program. The one installed here (once, and kept) returns for the displays of the shortcuts,
// so that only their own exit handlers run, and passes every other display on to the handler it
// replaced.
std::mutex connectionsMutex;
std::set<Display*> shortcutConnections;
XIOErrorHandler previousIOErrorHandler = nullptr;

int onIOError(Display* display) {
    {
        std::lock_guard lock(connectionsMutex);
        if (shortcutConnections.contains(display)) return 0;
    }
    return previousIOErrorHandler != nullptr ? previousIOErrorHandler(display) : 0;
}

void ignoreLostConnection(Display*, void*) {}

// Opens `name` so that losing the connection never ends the program; null when it cannot.
Display* openConnection(const char* name) {
    static std::once_flag installed;
    std::call_once(installed, [] { previousIOErrorHandler = XSetIOErrorHandler(onIOError); });
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return nullptr;
    {
        std::lock_guard lock(connectionsMutex);
        shortcutConnections.insert(display);
    }
    XSetIOErrorExitHandler(display, ignoreLostConnection, nullptr);
    return display;
}

void closeConnection(Display* display) {
    XCloseDisplay(display);
    std::lock_guard lock(connectionsMutex);
    shortcutConnections.erase(display);
}

}  // namespace

std::unique_ptr<X11GlobalShortcut> X11GlobalShortcut::create(OwnerThread& owner, Action action) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    Display* display = openConnection(name);
    if (display == nullptr) return nullptr;

    const KeyCode keycode = XKeysymToKeycode(display, XK_1);
    if (keycode == 0) {
        closeConnection(display);
        return nullptr;
    }
    const unsigned numLock = numLockMask(display);
    const std::vector<unsigned> modifiers = {Mod1Mask, Mod1Mask | LockMask, Mod1Mask | numLock,
                                             Mod1Mask | LockMask | numLock};
    if (!grabKey(display, keycode, modifiers)) {
        closeConnection(display);
        return nullptr;
    }
    // A held key then repeats as presses alone, without a release between them (servers without
    // XKB send release-press pairs, which the waiting thread also recognises).
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);

    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        closeConnection(display);  // closing the connection also releases its grabs
        return nullptr;
    }
    return std::unique_ptr<X11GlobalShortcut>(
        new X11GlobalShortcut(owner, std::move(action), display, keycode, modifiers, wakeFd));
}

X11GlobalShortcut::X11GlobalShortcut(OwnerThread& owner, Action action, _XDisplay* display,
                                     unsigned keycode, std::vector<unsigned> modifiers, int wakeFd)
    : owner_(owner),
      target_(std::make_shared<Target>(Target{std::move(action)})),
      display_(display),
      keycode_(keycode),
      modifiers_(std::move(modifiers)),
      wakeFd_(wakeFd) {
    // From now on a lost connection also stops the waiting thread.
    XSetIOErrorExitHandler(display_, &X11GlobalShortcut::onConnectionLost, this);
    waiter_ = std::thread([this] { waitForPresses(); });
}

X11GlobalShortcut::~X11GlobalShortcut() {
    target_->active = false;  // presses already posted no longer run
    const std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    waiter_.join();
    // The releases are queued; XCloseDisplay sends them and waits for the server to take them.
    if (!connectionLost_) {
        const Window root = DefaultRootWindow(display_);
        for (const unsigned mask : modifiers_) {
            XUngrabKey(display_, static_cast<int>(keycode_), mask, root);
        }
    }
    closeConnection(display_);
    ::close(wakeFd_);
}

void X11GlobalShortcut::onConnectionLost(_XDisplay*, void* self) {
    // Runs inside the Xlib call that found the connection gone (on the waiting thread, or in
    // XCloseDisplay); Xlib then returns from that call, and later calls on the display do nothing.
    static_cast<X11GlobalShortcut*>(self)->connectionLost_ = true;
}

void X11GlobalShortcut::waitForPresses() {
    // A press counts unless the key is already down (a repeat with detectable auto-repeat), or it
    // comes at the very time of the key's last release (a repeat as a release-press pair).
    bool down = false;
    Time lastRelease = CurrentTime;
    const auto handle = [&](const XEvent& event) {
        if (event.type == KeyPress && event.xkey.keycode == keycode_) {
            const bool repeat =
                down || (lastRelease != CurrentTime && event.xkey.time == lastRelease);
            down = true;
            if (repeat) return;
            owner_.post([target = target_] {
                if (target->active) target->action();
            });
        } else if (event.type == KeyRelease && event.xkey.keycode == keycode_) {
            down = false;
            lastRelease = event.xkey.time;
        }
    };
    // Reads what the server sent once, then handles every event queued. Xlib is asked to read only
    // when the connection holds data; an end found by peeking needs no Xlib call at all, and when
    // the server's last data and the end come together, Xlib finds the end (onConnectionLost).
    const auto readEvents = [&] {
        XEventsQueued(display_, QueuedAfterReading);
        while (!connectionLost_ && XEventsQueued(display_, QueuedAlready) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
    };

    const int connection = ConnectionNumber(display_);
    pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // Xlib takes the display's user lock when it finds the connection gone and keeps it after the
    // exit handler returns; given back here, the destructor can still close the display.
    const auto lost = [&] {
        if (connectionLost_) XUnlockDisplay(display_);
        return connectionLost_;
    };
    readEvents();
    if (lost()) return;
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        char byte = 0;
        const ssize_t peeked = ::recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0) {
            readEvents();
            if (lost()) return;
        } else if (peeked == 0 || (errno != EAGAIN && errno != EINTR)) {
            connectionLost_ = true;  // the server went away
            return;
        }
    }
}

}  // namespace quorel
