#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorel::testing {

// A connection of the test's own to an X server, reading windows as another program on the
// desktop (or the window manager) would. Windows are X window ids. Its Xlib types stay in its
// source file: their macros (None, Bool, Status) clash with Qt's and GoogleTest's headers.
class XServerView {
  public:
    explicit XServerView(const std::string& display);
    ~XServerView();
    XServerView(const XServerView&) = delete;
    XServerView& operator=(const XServerView&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The window with the keyboard focus.
    unsigned long focus();
    // Whether the window is mapped and all its ancestors are.
    bool viewable(unsigned long window);
    // A 32-bit property's values (atoms, cardinals); empty when it is not set.
    std::vector<unsigned long> property(unsigned long window, const std::string& name,
                                        const std::string& type);
    // The atom's number on this server.
    unsigned long atom(const std::string& name);
    // WM_HINTS input: whether the window asks for keyboard input; absent without the hint.
    std::optional<bool> acceptsInput(unsigned long window);

  private:
    void* display_;
};

}  // namespace quorel::testing
