/*
 * Implements the two escaping layers of Exec values as matching pairs. execValue quotes each
 * argument, then escapes the joined line; execArguments undoes these in reverse order, unescaping
 * first and then splitting with quotes taken into account. value scans the text line by line and
 * tracks whether the current group is "[Desktop Entry]".
 */
#include "platform/desktop_entry.h"

namespace quorel {
namespace {

// Any of these characters in an argument forces it into double quotes.
constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    // last is found whenever first is, so the length is at least one; "  a b " yields "a b".
    return text.substr(first, last - first + 1);
}

std::string quotedArgument(std::string_view argument) {
    std::string out;
    const bool quote =
        argument.empty() || argument.find_first_of(kReservedCharacters) != std::string_view::npos;
    if (quote) out += '"';
    for (const char c : argument) {
        // Inside quotes only these four characters get a backslash; '%' is doubled whether quoted
        // or not, so 50% becomes 50%%.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

// Runs over the whole joined line, so each backslash that quotedArgument put before a quote
// becomes two in the file; unescapedString turns them back into one before execArguments splits.
std::string escapedString(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Undoes the string escapes; an unknown escape is kept as it is.
std::string unescapedString(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as a literal character.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            // The backslash is kept, so an argument-level escape such as \" written with a single
            // backslash still reaches the quote-aware split.
            default:
                out += '\\';
                out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> DesktopEntry::value(std::string_view text, std::string_view key) {
    bool inEntryGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack a newline; text is emptied then, so the loop ends after it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header stops matching until "[Desktop Entry]" appears again, so keys
            // in other groups are ignored.
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntryGroup || equals == std::string_view::npos) continue;
        // The first matching line wins; a later duplicate is never reached.
        if (trimmed(line.substr(0, equals)) == key) {
            return std::string(trimmed(line.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

std::string DesktopEntry::execValue(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += quotedArgument(argument);
    }
    return escapedString(line);
}

std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view value) {
    const std::string line = unescapedString(value);
    std::vector<std::string> arguments;
    std::optional<std::string> current;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool hasNext = i + 1 < line.size();
        // Unquoted blanks end the current argument. current is optional, so "" still yields an
        // empty argument while a run of blanks yields none.
        if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (current) arguments.push_back(std::move(*current));
            current.reset();
            continue;
        }
        if (!current) current.emplace();
        if (c == '"') {
            // The quote characters are dropped, so a"b c"d reads as the single argument "ab cd".
            quoted = !quoted;
        } else if (quoted && c == '\\' && hasNext &&
                   std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
            *current += line[++i];
        } else if (c == '%' && hasNext && line[i + 1] == '%') {
            *current += '%';
            ++i;
        } else {
            *current += c;
        }
    }
    // An open quote at the end makes the whole value unreadable rather than guessing where it
    // ends.
    if (quoted) return std::nullopt;
    if (current) arguments.push_back(std::move(*current));
    return arguments;
}

}  // namespace quorel
