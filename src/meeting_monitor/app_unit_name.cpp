/*
 * Parses systemd application unit names into a launcher and an application id, and finds such a
 * unit in a process's control-group listing. fromControlGroups splits the listing into lines and
 * hands each path to innermostOnPath. innermostOnPath tries parse on each path component, from the
 * innermost outward. parse strips the prefix and suffix, splits the rest on dashes and runs each
 * field through unescape. Every function is pure and works on string views into the caller's text.
 */
#include "meeting_monitor/app_unit_name.h"

#include <vector>

namespace quorel {

namespace {

// The value of one hex digit in either case, or -1, which unescape treats as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every dash starts a new field, so "a--b" yields an empty middle field and an empty text yields
// one empty field; parse rejects both.
std::vector<std::string_view> splitDashes(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) return fields;
        start = dash + 1;
    }
}

// Walks from the last component toward the root, so the deepest unit wins: "/a/app-y-2.scope/sub"
// fails on "sub", then yields id "y".
std::optional<AppUnitName> innermostOnPath(std::string_view path) {
    while (!path.empty()) {
        const auto slash = path.rfind('/');
        const std::string_view component =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (auto unit = AppUnitName::parse(component)) return unit;
        if (slash == std::string_view::npos) break;
        path = path.substr(0, slash);
    }
    return std::nullopt;
}

}  // namespace

std::string AppUnitName::unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs four characters, so i + 3 must still lie inside the text; a trailing
        // "\x4" is copied literally.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int high = hexValue(text[i + 2]);
            const int low = hexValue(text[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's ++i, this moves past all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<AppUnitName> AppUnitName::parse(std::string_view unit) {
    constexpr std::string_view kPrefix = "app-";
    if (!unit.starts_with(kPrefix)) return std::nullopt;
    std::string_view body;
    bool scope = false;
    if (unit.ends_with(".scope")) {
        // 6 and 8 are the lengths of ".scope" and ".service".
        body = unit.substr(0, unit.size() - 6);
        scope = true;
    } else if (unit.ends_with(".service")) {
        body = unit.substr(0, unit.size() - 8);
        // "…@<random>.service": the instance part is not the application.
        if (const auto at = body.find('@'); at != std::string_view::npos) body = body.substr(0, at);
    } else {
        return std::nullopt;
    }
    // The prefix goes only after the suffix, so body holds the launcher, the id and, for a scope,
    // its random part.
    body.remove_prefix(kPrefix.size());
    std::vector<std::string_view> fields = splitDashes(body);
    // A scope always ends in a random part of its own.
    if (scope) {
        // A scope with a single field would have no id left once its random part is dropped.
        if (fields.size() < 2) return std::nullopt;
        fields.pop_back();
    }
    for (const auto field : fields) {
        if (field.empty()) return std::nullopt;
    }
    if (fields.empty()) return std::nullopt;

    AppUnitName name;
    std::size_t first = 0;
    // With two or more fields the first is the launcher: "app-gnome-firefox\x2desr-4711.scope"
    // keeps gnome and firefox\x2desr, giving launcher "gnome" and id "firefox-esr";
    // "app-firefox.service" has no launcher.
    if (fields.size() >= 2) {
        name.launcher = unescape(fields[0]);
        first = 1;
    }
    // A launcher that does not escape the dashes of an id leaves them as separators: they are
    // joined back into the id.
    std::string id;
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (!id.empty()) id.push_back('-');
        id += unescape(fields[i]);
    }
    constexpr std::string_view kDesktop = ".desktop";
    // The strict > leaves an id of exactly ".desktop" as it is instead of emptying it.
    if (id.size() > kDesktop.size() && id.ends_with(kDesktop))
        id.resize(id.size() - kDesktop.size());
    if (id.empty()) return std::nullopt;
    name.appId = std::move(id);
    return name;
}

// Only a line whose part before the second colon is "0:" (the unified "0::") returns at once; a
// unit from any other line is kept as the fallback, and the first such unit wins.
std::optional<AppUnitName> AppUnitName::fromControlGroups(std::string_view controlGroups) {
    std::optional<AppUnitName> fromOlder;
    std::size_t start = 0;
    while (start < controlGroups.size()) {
        auto end = controlGroups.find('\n', start);
        if (end == std::string_view::npos) end = controlGroups.size();
        const std::string_view line = controlGroups.substr(start, end - start);
        // When the last line is read, end + 1 passes the size and ends the loop, so a trailing
        // newline adds no empty line.
        start = end + 1;
        // "hierarchy-id:controllers:path"
        const auto firstColon = line.find(':');
        if (firstColon == std::string_view::npos) continue;
        const auto secondColon = line.find(':', firstColon + 1);
        if (secondColon == std::string_view::npos) continue;
        // Everything after the second colon is the path, so colons inside the path are kept.
        const std::string_view path = line.substr(secondColon + 1);
        const bool unified = line.substr(0, secondColon) == "0:";
        auto unit = innermostOnPath(path);
        if (!unit) continue;
        if (unified) return unit;
        if (!fromOlder) fromOlder = std::move(unit);
    }
    return fromOlder;
}

}  // namespace quorel
