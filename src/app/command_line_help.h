#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorel {

// The text of `--help` and `--version`. The list of modes below is the one place their synopses
// and descriptions are written; the help is printed from it, in the dispatcher's order.
class CommandLineHelp {
  public:
    struct Mode {
        // The option that selects the mode, as the dispatcher looks for it.
        std::string_view option;
        // The option with its arguments, as typed.
        std::string_view synopsis;
        std::string_view description;
    };

    // Every command-line mode, in the order the dispatcher tests them.
    static std::span<const Mode> modes();

    // The whole help: a usage line, then one line per mode. Ends with a line feed.
    static std::string text();

    // "quorel " followed by the project's version.
    static std::string versionLine();
};

}  // namespace quorel
