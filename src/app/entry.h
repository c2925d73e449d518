#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/launch_mode.h"
#include "app/single_instance_guard.h"

namespace quorel {

// The executable's only entry point: runs the command-line mode the arguments select, or the
// application.
class Entry {
  public:
    // Held for the application's whole life so that the lock stays taken.
    static std::optional<SingleInstanceGuard> instanceGuard;

    // Returns the process's exit code.
    static int main(int argc, const char* const* argv);
    static int run(const LaunchMode& mode);

  private:
    static int runApplication(std::optional<double> autostartSeconds);
};

}  // namespace quorel
