/*
 * Implements XServerView on top of Xlib. The Display pointer is stored as void*, so the header
 * needs no Xlib types, and get() casts it back. The constructor keeps whatever XOpenDisplay
 * returns, which may be null, and the destructor closes only a non-null connection. Each query
 * asks the server directly and returns plain ids and numbers, so nothing is cached between calls.
 */
#include "x_server_view.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorel::testing {
namespace {

Display* get(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

XServerView::XServerView(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XServerView::~XServerView() {
    if (display_ != nullptr) XCloseDisplay(get(display_));
}

// Returns the focus window id as the server reports it; the revert-to mode is read but not
// returned.
unsigned long XServerView::focus() {
    Window window = None;
    int revert = 0;
    XGetInputFocus(get(display_), &window, &revert);
    return window;
}

// A zero status from XGetWindowAttributes, as for a window that no longer exists, gives false
// rather than an error.
bool XServerView::viewable(unsigned long window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(get(display_), window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

unsigned long XServerView::atom(const std::string& name) {
    return XInternAtom(get(display_), name.c_str(), False);
}

std::vector<unsigned long> XServerView::property(unsigned long window, const std::string& name,
                                                 const std::string& type) {
    std::vector<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Offset and length are in 32-bit units, so at most 1024 items are read and any rest is left
    // unread. False means the property is not deleted. Asking for a specific type returns no items
    // when the property's actual type differs, so the result stays empty.
    if (XGetWindowProperty(get(display_), window, atom(name), 0, 1024, False, atom(type),
                           &actualType, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        // Properties in the 8- and 16-bit formats yield an empty result.
        if (format == 32) {
            // Xlib hands 32-bit items over as C longs, sign-extended.
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            // Masking to 32 bits undoes the sign extension, so an id with its top bit set comes
            // back as its 32-bit value.
            for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFUL);
        }
        XFree(data);
    }
    return values;
}

std::optional<bool> XServerView::acceptsInput(unsigned long window) {
    XWMHints* hints = XGetWMHints(get(display_), window);
    if (hints == nullptr) return std::nullopt;
    std::optional<bool> input;
    // A WM_HINTS whose flags lack InputHint also gives an empty result; the hints are freed on
    // both paths.
    if ((hints->flags & InputHint) != 0) input = hints->input != False;
    XFree(hints);
    return input;
}

}  // namespace quorel::testing
