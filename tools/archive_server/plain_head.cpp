#include "archive_server/plain_head.h"

namespace quorel::archive_server {
namespace {

// A field name is a token: letters, digits and a few marks, never a space (the library keeps a
// name that had a space before its colon with the space, so it matches no field checked).
bool isToken(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

bool PlainHead::matches(std::string_view method, std::string_view target, std::string_view version,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::size_t receivedSize) {
    // "METHOD TARGET VERSION\r\n", "Name: value\r\n" for each field, "\r\n".
    std::size_t plain = method.size() + 1 + target.size() + 1 + version.size() + 2;
    for (const auto& [name, value] : headers) {
        if (!isToken(name)) return false;
        for (const char c : value) {
            if (c == '\r' || c == '\n' || c == '\0') return false;
        }
        plain += name.size() + 2 + value.size() + 2;
    }
    plain += 2;
    return plain == receivedSize;
}

}  // namespace quorel::archive_server
