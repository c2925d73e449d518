/*
 * Runs the two API key modes against an ApiKeyStore and reads the line they take. set and check
 * print one fixed line each on `out` and send the store's reason to `err`; readStandardInputLine
 * turns off echo on a terminal and passes the line to readLine.
 */
#include "app/api_key_commands.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "core/settings/api_key_source.h"

namespace quorel {

int ApiKeyCommands::set(const std::string& line, std::ostream& out, std::ostream& err,
                        ApiKeyStore& store) {
    // A returned failure means nothing was stored, so the fixed line goes to `out` and the reason
    // only to `err`.
    if (auto failure = store.writeAPIKey(line)) {
        out << kNotSaved << std::endl;
        err << "quorel: " << *failure << std::endl;
        return 1;
    }
    out << (line.empty() ? kRemoved : kSaved) << std::endl;
    return 0;
}

int ApiKeyCommands::check(std::ostream& out, std::ostream& err, ApiKeyStore& store,
                          bool overridden) {
    auto read = store.readAPIKey();
    // A read error also prints kAbsent, so `out` carries exactly one line either way.
    out << (read && read.value() ? kPresent : kAbsent) << std::endl;
    if (!read) err << "quorel: " << read.error() << std::endl;
    if (overridden) {
        err << "quorel: " << ApiKeySource::kOverrideVariable
            << " is set and is used instead of the stored key" << std::endl;
    }
    return 0;
}

std::string ApiKeyCommands::readLine(std::istream& input) {
    std::string line;
    std::getline(input, line);
    // A file written on another system ends its lines with "\r\n"; the "\r" is no part of a key.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ApiKeyCommands::readStandardInputLine() {
    termios saved{};
    // When tcgetattr fails, the input is treated as no terminal and echo is left as it is.
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Return still moves to the next line
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line = readLine(std::cin);
    // Restores the saved settings only when they were changed; TCSAFLUSH also drops input not yet
    // read.
    if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

}  // namespace quorel
