/*
 * Asks the window manager to show one window on every virtual desktop, by one of two paths chosen
 * by whether the window is mapped. A helper first checks that the window exists under a temporary
 * error handler and returns its root and map state. A mapped window gets two EWMH client messages
 * sent to that root. An unmapped one has its _NET_WM_DESKTOP replaced and sticky merged into its
 * _NET_WM_STATE. Both paths flush, so the requests leave before the call returns.
 */
#include "platform/x11_window_hints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace quorel {
namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFFUL;
constexpr long kStateAdd = 1;      // _NET_WM_STATE_ADD
constexpr long kSourceNormal = 1;  // a normal application asks

// Whether the window exists: asked with a temporary error handler, as Xlib's default one ends
// the process on BadWindow.
int ignoreError(Display*, XErrorEvent*) {
    // Returning zero swallows the error, so a BadWindow shows only as a zero Status from the
    // request that caused it.
    return 0;
}

bool attributes(Display* display, Window window, XWindowAttributes& out) {
    // This first sync delivers the errors of earlier requests to the handler that was in place for
    // them, so ignoreError does not swallow them.
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler(ignoreError);
    const Status found = XGetWindowAttributes(display, window, &out);
    // This second sync makes sure any error of this request has arrived before the previous
    // handler is restored.
    XSync(display, False);
    XSetErrorHandler(previous);
    return found != 0;
}

// Events sent to the root with these masks go to the window manager, which selects substructure
// redirect there; the message names `window` as its subject.
void sendToRoot(Display* display, Window root, Window window, Atom type, long a0, long a1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = a0;
    event.xclient.data.l[1] = a1;
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = kSourceNormal;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

bool X11WindowHints::showOnAllDesktops(void* nativeDisplay, unsigned long window) {
    auto* display = static_cast<Display*>(nativeDisplay);
    if (display == nullptr || window == 0) return false;
    XWindowAttributes windowAttributes{};
    if (!attributes(display, window, windowAttributes)) return false;

    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);

    // A mapped window's properties are the window manager's to change, so it is asked by message:
    // desktop 0xFFFFFFFF with source 1, then add (1) with the sticky atom.
    if (windowAttributes.map_state != IsUnmapped) {
        sendToRoot(display, windowAttributes.root, window, desktop, static_cast<long>(kAllDesktops),
                   kSourceNormal);
        sendToRoot(display, windowAttributes.root, window, state, kStateAdd,
                   static_cast<long>(sticky));
        XFlush(display);
        return true;
    }

    // Format 32 property data is read as C longs, so the value is held in an unsigned long.
    const unsigned long everyDesktop = kAllDesktops;
    XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&everyDesktop), 1);

    // The states the toolkit set stay; sticky is added once.
    std::vector<Atom> states;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Reads up to 1024 atoms of the current states; on failure or an unexpected type or format,
    // the list starts empty and only sticky is written.
    if (XGetWindowProperty(display, window, state, 0, 1024, False, XA_ATOM, &actualType,
                           &actualFormat, &count, &remaining, &data) == Success &&
        data != nullptr) {
        if (actualType == XA_ATOM && actualFormat == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            states.assign(atoms, atoms + count);
        }
        XFree(data);
    }
    bool present = false;
    // The check keeps repeated calls from adding sticky twice: {above} becomes {above, sticky},
    // while {sticky} stays as it is.
    for (const Atom atom : states) present = present || atom == sticky;
    if (!present) states.push_back(sticky);
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
    XFlush(display);
    return true;
}

}  // namespace quorel
