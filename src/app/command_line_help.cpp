/*
 * Keeps the one table of command-line modes and the one table of the application's own options,
 * and builds the help text, the version line and the message for a refused argument from them.
 * text() passes every entry of both tables through the same line formatter, so the synopses share
 * one column. unknownOptionText looks the argument up in the mode table to tell a mode that lacks
 * its argument from an unknown option or a stray word. The version comes from the QUOREL_VERSION
 * macro, and the build fails unless it is defined.
 */
#include "app/command_line_help.h"

#include <algorithm>
#include <array>

#ifndef QUOREL_VERSION
#error "QUOREL_VERSION must name the project's version"
#endif

namespace quorel {
namespace {

// The help prints these in this order, and its heading says that the first one listed wins, so the
// order must follow the dispatcher's. The count must equal the number of entries, because a larger
// count leaves empty Modes that text() would print as bare lines.
constexpr std::array<CommandLineHelp::Mode, 13> kModes = {{
    {"--list-mics", "--list-mics",
     "list the microphones: UID (PipeWire node.name), channels and name"},
    {"--probe-meetings", "--probe-meetings",
     "show which applications use audio, how they are classified and which meeting would be "
     "detected"},
    {"--probe", "--probe [--mic UID]",
     "try each capture arrangement for 2 s and print callbacks, frames and peak level"},
    {"--snapshot", "--snapshot DIR", "render previews of the menu and the windows into DIR"},
    {"--voice-test",
     "--voice-test [--model turbo|small|basic] [--prompt] [--projects FILE] AUDIO...",
     "recognise voice commands in audio files and print one JSON line per file"},
    {"--set-api-key", "--set-api-key",
     "read the archive API key as one line from standard input and keep it in the keyring (an "
     "empty line removes it)"},
    {"--check-api-key", "--check-api-key", "say whether the keyring holds an API key"},
    {"--download-model", "--download-model turbo|small",
     "download a speech model for voice commands"},
    {"--trial-report", "--trial-report [FILE]", "summarise the voice-command trials"},
    {"--archive-synth", "--archive-synth --root DIR ...",
     "make a synthetic recording (and upload it) without audio hardware"},
    {"--selftest", "--selftest [SECONDS] [--mic UID]",
     "record SECONDS (default 10) through the normal recording path, analyse both tracks and "
     "print a JSON report"},
    {"--help", "-h, --help", "print this list and exit"},
    {"--version", "--version", "print the program's version and exit"},
}};

// unknownOptionText searches only kModes, so an argument such as "--autostart" is never reported
// as needing its argument.
constexpr std::array<CommandLineHelp::Mode, 1> kApplicationOptions = {{
    {"--autostart", "--autostart SECONDS",
     "start a recording at once, stop it after SECONDS and quit; without a number, start as "
     "usual"},
}};

// Synopses up to this width line their descriptions up in one column; a longer one is followed
// by two blanks.
constexpr std::size_t kSynopsisColumn = 34;

}  // namespace

std::span<const CommandLineHelp::Mode> CommandLineHelp::modes() {
    return kModes;
}

std::span<const CommandLineHelp::Mode> CommandLineHelp::applicationOptions() {
    return kApplicationOptions;
}

namespace {

// Pads the indented synopsis to kSynopsisColumn and then adds two blanks. For example, "  -h,
// --help" has 12 characters and gets 22 spaces, so its description starts at column 36. The
// voice-test synopsis is already past 34, so it gets only the two blanks.
std::string line(const CommandLineHelp::Mode& mode) {
    std::string line = "  " + std::string(mode.synopsis);
    line.append(line.size() < kSynopsisColumn ? kSynopsisColumn - line.size() : 0, ' ');
    return line + "  " + std::string(mode.description) + "\n";
}

}  // namespace

std::string CommandLineHelp::text() {
    std::string text =
        "usage: quorel [MODE [ARGUMENTS]]\n"
        "Without a mode, quorel starts the application. Of several modes, the first listed here "
        "wins:\n";
    for (const Mode& mode : kModes) text += line(mode);
    text += "Options of the application, without a mode:\n";
    for (const Mode& option : kApplicationOptions) text += line(option);
    return text;
}

std::string CommandLineHelp::unknownOptionText(std::string_view argument) {
    // Built by appending: g++ 12 wrongly warns (-Wrestrict) about chains of `+` on short literals
    // once they are inlined at -O3.
    std::string text = "quorel: ";
    // The match must be exact. An argument such as "--mic" is not the option of any mode, so it
    // counts as unknown.
    const auto mode = std::find_if(kModes.begin(), kModes.end(),
                                   [&](const Mode& m) { return m.option == argument; });
    // With "foo" the message is "quorel: unexpected argument 'foo' (see quorel --help)". An empty
    // argument also takes this branch because it does not start with "-".
    if (!argument.starts_with("-")) {
        text += "unexpected argument '";
    } else if (mode != kModes.end()) {
        text += "option '";
    } else {
        text += "unknown option '";
    }
    text += argument;
    text += '\'';
    // With "--snapshot" the message is "quorel: option '--snapshot' needs its argument: --snapshot
    // DIR (see quorel --help)".
    if (argument.starts_with("-") && mode != kModes.end()) {
        text += " needs its argument: ";
        text += mode->synopsis;
    }
    text += " (see quorel --help)";
    return text;
}

std::string CommandLineHelp::versionLine() {
    // The macro is appended to a std::string, so it must expand to a string.
    return std::string("quorel ") + QUOREL_VERSION;
}

}  // namespace quorel
