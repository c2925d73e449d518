/*
 * Decides from a request's header list how its body is framed, or why that framing is refused.
 * Header names match in any ASCII case, and values are trimmed of spaces and tabs first. of()
 * tries the refusals in a fixed order before it accepts chunked, a decimal length, or no framing
 * at all.
 */
#include "archive_server/body_framing.h"

#include <algorithm>
#include <cctype>

namespace quorel::archive_server {
namespace {

// Lengths are compared first, then each byte through tolower, so "content-length" matches but a
// prefix of the name does not.
bool sameName(const std::string& a, const char* b) {
    const std::string_view other(b);
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // A value of only blanks becomes empty, which decimal() then refuses.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// 1 to 19 decimal digits, so that every value fits; a longer length is over any limit anyway.
std::optional<std::uint64_t> decimal(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Nineteen nines, 9999999999999999999, is below 2^64 − 1, so no step here can wrap.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

BodyFraming BodyFraming::of(const std::vector<std::pair<std::string, std::string>>& headers) {
    BodyFraming framing;
    std::vector<std::string> lengths, encodings;
    for (const auto& [name, value] : headers) {
        if (sameName(name, "Content-Length")) lengths.push_back(trimmed(value));
        if (sameName(name, "Transfer-Encoding")) encodings.push_back(trimmed(value));
    }
    // Checked before anything else, so two Content-Length fields are refused even when
    // Transfer-Encoding is also present.
    if (lengths.size() > 1) {
        framing.problem = "more than one Content-Length";
    } else if (!lengths.empty() && !encodings.empty()) {
        framing.problem = "Content-Length and Transfer-Encoding together";
    } else if (encodings.size() > 1 ||
               (encodings.size() == 1 && !sameName(encodings[0], "chunked"))) {
        framing.problem = "the only Transfer-Encoding accepted is chunked";
    } else if (encodings.size() == 1) {
        framing.kind = Kind::chunked;
    } else if (lengths.size() == 1) {
        const auto length = decimal(lengths[0]);
        if (!length) {
            framing.problem = "Content-Length must be one decimal number";
        } else {
            framing.kind = Kind::length;
            framing.length = *length;
        }
    }
    // With neither field present, kind stays none and problem stays empty, so the framing is
    // usable.
    return framing;
}

}  // namespace quorel::archive_server
