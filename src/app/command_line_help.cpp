#include "app/command_line_help.h"

#include <array>

#ifndef QUOREL_VERSION
#error "QUOREL_VERSION must name the project's version"
#endif

namespace quorel {
namespace {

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
    {"--help", "--help", "print this list and exit"},
    {"--version", "--version", "print the program's version and exit"},
}};

// Synopses up to this width line their descriptions up in one column; a longer one is followed
// by two blanks.
constexpr std::size_t kSynopsisColumn = 34;

}  // namespace

std::span<const CommandLineHelp::Mode> CommandLineHelp::modes() {
    return kModes;
}

std::string CommandLineHelp::text() {
    std::string text =
        "usage: quorel [MODE [ARGUMENTS]]\n"
        "Without a mode, quorel starts the application. Of several modes, the first listed here "
        "wins:\n";
    for (const Mode& mode : kModes) {
        std::string line = "  " + std::string(mode.synopsis);
        line.append(line.size() < kSynopsisColumn ? kSynopsisColumn - line.size() : 0, ' ');
        text += line + "  " + std::string(mode.description) + "\n";
    }
    return text;
}

std::string CommandLineHelp::versionLine() {
    return std::string("quorel ") + QUOREL_VERSION;
}

}  // namespace quorel
