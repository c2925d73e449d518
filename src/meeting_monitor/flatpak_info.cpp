/*
 * Scans a key file line by line for the name key of the [Application] group. Blank lines and lines
 * starting with # are skipped. Each group header decides whether the lines after it count, and
 * keys and values are trimmed.
 */
#include "meeting_monitor/flatpak_info.h"

#include "meeting_monitor/identity_text.h"

namespace quorel {

std::optional<std::string> FlatpakInfo::applicationName(std::string_view keyFile) {
    bool inApplication = false;
    std::size_t start = 0;
    while (start < keyFile.size()) {
        auto end = keyFile.find('\n', start);
        if (end == std::string_view::npos) end = keyFile.size();
        const std::string_view line = IdentityText::trim(keyFile.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A later group turns matching off again, so a name key in any other group is ignored.
            inApplication = line == "[Application]";
            continue;
        }
        if (!inApplication) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (IdentityText::trim(line.substr(0, equals)) != "name") continue;
        const std::string_view value = IdentityText::trim(line.substr(equals + 1));
        // The first name key decides: an empty value gives none even if a later line names the
        // application.
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace quorel
