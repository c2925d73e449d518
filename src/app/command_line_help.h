#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorel {

// The text of `--help`, `--version` and of a refused argument. The lists of modes and of the
// application's options below are the one place their synopses and descriptions are written; the
// help is printed from them, the modes in the dispatcher's order.
class CommandLineHelp {
  public:
    struct Mode {
        // The option that selects the mode, as the dispatcher looks for it.
        std::string_view option;
        // The option with its arguments, as typed; a short form may come first ("-h, --help").
        std::string_view synopsis;
        std::string_view description;
    };

    // Every command-line mode, in the order the dispatcher tests them.
    static std::span<const Mode> modes();

    // The options the application itself takes when no mode is given.
    static std::span<const Mode> applicationOptions();

    // The whole help: a usage line, one line per mode, a heading and one line per application
    // option. Ends with a line feed.
    static std::string text();

    // What is printed (without a line feed) for an argument that no mode takes and the
    // application does not know: "quorel: unknown option '--bogus' (see quorel --help)"; a mode's
    // option whose argument is missing and a word that is no option are named as such.
    static std::string unknownOptionText(std::string_view argument);

    // "quorel " followed by the project's version.
    static std::string versionLine();
};

}  // namespace quorel
