#pragma once

namespace quorel {

// What an X11 window asks of the window manager beyond what the toolkit says for it.
struct X11WindowHints {
    // Asks for `window`, a top-level window of the connection `display` (an Xlib `Display*`, the
    // one that created the window, so that the requests reach the server after its creation), to
    // be shown on every virtual desktop (EWMH: desktop 0xFFFFFFFF and the sticky state). Before
    // the window is mapped this sets its _NET_WM_DESKTOP and adds _NET_WM_STATE_STICKY to its
    // _NET_WM_STATE, keeping the states already there, which the window manager reads when it maps
    // the window; a mapped window's manager is asked by client messages to the root window.
    // False when `display` is null or the window does not exist.
    static bool showOnAllDesktops(void* display, unsigned long window);
};

}  // namespace quorel
