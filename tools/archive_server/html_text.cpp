#include "archive_server/html_text.h"

namespace quorel::archive_server {

namespace {

// The length of a bidirectional formatting character (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) at the start of `text` in UTF-8, or 0.
std::size_t bidiControlAt(std::string_view text) {
    // Bytes are read as unsigned so that comparisons with values such as 0xE2 hold where char is
    // signed.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() >= 2 && at(0) == 0xD8 && at(1) == 0x9C) return 2;
    // The remaining characters are three bytes led by 0xE2; a shorter tail cannot match, which
    // keeps the indexes below in range.
    if (text.size() < 3 || at(0) != 0xE2) return 0;
    if (at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
        return 3;
    if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;
    return 0;
}

}  // namespace

std::string HtmlText::escaped(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Checked at every byte; on a match `i` skips the rest of the character, e.g. for U+202E
        // (3 bytes) it adds 2 and the loop's ++i adds the third.
        if (const std::size_t length = bidiControlAt(text.substr(i))) {
            result += "\xEF\xBF\xBD";  // U+FFFD
            i += length - 1;
            continue;
        }
        const char c = text[i];
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&#39;";
                break;
            // Other bytes, multibyte UTF-8 and invalid bytes alike, are copied as they are.
            default:
                result.push_back(c);
        }
    }
    return result;
}

std::string HtmlText::scriptJson(const nlohmann::json& value) {
    // Invalid UTF-8 in stored metadata becomes U+FFFD rather than an exception.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<':
                result += "\\u003c";
                break;
            case '>':
                result += "\\u003e";
                break;
            case '&':
                result += "\\u0026";
                break;
            default:
                result.push_back(c);
        }
    }
    return result;
}

}  // namespace quorel::archive_server
