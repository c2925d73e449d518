#pragma once

#include <string>
#include <vector>

namespace quorel {

// The resident application without a display: the controller on Qt's event loop, with no tray.
// It records meetings and uploads them, reports on standard output (HeadlessReporter), answers
// wake-ups from a second start, and on SIGTERM or SIGINT finalises a recording in progress (at
// most 5 s) before it ends. Runs on the calling (main) thread.
class HeadlessApplication {
  public:
    explicit HeadlessApplication(std::vector<std::string> arguments)
        : arguments_(std::move(arguments)) {}

    // Blocks until the application ends; returns the exit code. Must be called before any other
    // thread is started so that every thread inherits the blocked termination signals.
    int run();

  private:
    std::vector<std::string> arguments_;
};

}  // namespace quorel
