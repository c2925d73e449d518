#pragma once

// Reading a program's terminal output in tests: whether it says something, and the line that
// begins with a given text.

#include <optional>
#include <sstream>
#include <string>

namespace quorel::testing {

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first line of `text` that begins with `prefix`, or absent.
inline std::optional<std::string> lineStartingWith(const std::string& text,
                                                   const std::string& prefix) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0) return line;
    return std::nullopt;
}

// The first word after `prefix` in `line` (such as the recording id of "Recording saved: <id> …").
inline std::string wordAfter(const std::string& line, const std::string& prefix) {
    std::istringstream rest(line.substr(prefix.size()));
    std::string word;
    rest >> word;
    return word;
}

}  // namespace quorel::testing
