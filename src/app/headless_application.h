#pragma once

namespace quorel {

// The resident application as far as it exists without its tray icon: it answers wake-ups from
// a second start and ends cleanly on SIGTERM or SIGINT. Runs on the calling (main) thread.
class HeadlessApplication {
public:
    // Blocks until SIGTERM or SIGINT arrives; returns the exit code. Must be called before any
    // other thread is started so that every thread inherits the blocked termination signals.
    int run();
};

}  // namespace quorel
