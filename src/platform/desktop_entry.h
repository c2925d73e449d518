#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel {

// The pieces of the freedesktop Desktop Entry format Quorel reads and writes: looking up a key of
// the "[Desktop Entry]" group, and the Exec key's command line with its two layers of escaping
// (the string value's escapes, then the quoting of each argument).
class DesktopEntry {
  public:
    // The raw value of `key` in the "[Desktop Entry]" group of `text`: the first such line, blanks
    // around "=" ignored, escapes left as they are. Localised keys ("Name[lt]") are other keys.
    static std::optional<std::string> value(std::string_view text, std::string_view key);

    // The Exec value that runs `arguments` unchanged: each argument holding a reserved character
    // (blank, quote, backslash, shell metacharacter) is put in double quotes with '"', '`', '$'
    // and '\' escaped by a backslash; '%' is doubled so no launcher reads it as a field code; then
    // the string escapes ("\\", "\n", "\t", "\r") are applied to the whole line.
    static std::string execValue(const std::vector<std::string>& arguments);

    // The arguments a raw Exec value runs, with both layers of escaping undone and "%%" read as
    // "%"; other field codes ("%U") stay as they are. Absent when a quote is left open.
    static std::optional<std::vector<std::string>> execArguments(std::string_view value);
};

}  // namespace quorel
