#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorel {

// The resident application: the controller on Qt's event loop, with the desktop interface (the
// tray icon and its windows) when a display is there. It records meetings and uploads them,
// reports on standard output (HeadlessReporter), answers wake-ups from a second start, and on
// SIGTERM, SIGINT or "Quit" finalises a recording in progress (at most 5 s) before it ends. Runs
// on the calling (main) thread.
class ResidentApplication {
  public:
    explicit ResidentApplication(std::optional<double> autostartSeconds)
        : autostartSeconds_(autostartSeconds) {}

    // Whether this session has a display to show the interface on (DISPLAY or WAYLAND_DISPLAY,
    // and Qt not told to render off screen).
    static bool displayAvailable();

    // Blocks until the application ends; returns the exit code. Must be called before any other
    // thread is started so that every thread inherits the blocked termination signals.
    int run();

  private:
    std::optional<double> autostartSeconds_;
};

}  // namespace quorel
