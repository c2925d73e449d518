/*
 * Turns one Range header value and a file size into the bytes to send, and into the Content-Range
 * text that describes them. select() honours only a single "bytes=" range. Anything it cannot read
 * falls back to the whole file, and only a start at or past the end, or an empty suffix, is
 * unsatisfiable.
 */
#include "archive_server/byte_range.h"

#include <string>

#include "archive_server/request_route.h"

namespace quorel::archive_server {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "Bytes=" and "BYTES=" match too; only ASCII upper-case letters are folded.
bool startsWithBytesUnit(std::string_view text) {
    constexpr std::string_view unit = "bytes=";
    if (text.size() < unit.size()) return false;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        const char c =
            text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != unit[i]) return false;
    }
    return true;
}

}  // namespace

ByteRange ByteRange::select(std::string_view header, std::uint64_t size) {
    const ByteRange whole;
    header = trimmed(header);
    if (!startsWithBytesUnit(header)) return whole;
    // Six is the length of "bytes=".
    const std::string_view bounds = trimmed(header.substr(6));
    // A list such as "bytes=0-1,5-9" gets the whole file rather than several parts.
    if (bounds.find(',') != std::string_view::npos) return whole;
    const std::size_t dash = bounds.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = trimmed(bounds.substr(0, dash));
    const std::string_view to = trimmed(bounds.substr(dash + 1));

    if (from.empty()) {
        // "-N": the last N bytes.
        const auto suffix = RequestRoute::decimal(to);
        if (!suffix) return whole;
        if (*suffix == 0 || size == 0) return {Kind::unsatisfiable, 0, 0};
        // With size 1000, "-500" gives 500..999 and "-2000" gives 0..999.
        return {Kind::part, *suffix >= size ? 0 : size - *suffix, size - 1};
    }
    const auto first = RequestRoute::decimal(from);
    if (!first) return whole;
    // An open end such as "100-" runs to the file's end: with size 1000, last is clamped to 999.
    std::uint64_t last = UINT64_MAX;
    if (!to.empty()) {
        const auto end = RequestRoute::decimal(to);
        // A reversed range like "5-3" counts as malformed and gets the whole file, not a 416.
        if (!end || *end < *first) return whole;
        last = *end;
    }
    // With size 1000, "1000-" is unsatisfiable, while "999-" gives the last byte.
    if (*first >= size) return {Kind::unsatisfiable, 0, 0};
    return {Kind::part, *first, last >= size ? size - 1 : last};
}

std::string ByteRange::contentRange(std::uint64_t size) const {
    if (kind == Kind::part) {
        return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(size);
    }
    return "bytes */" + std::to_string(size);
}

}  // namespace quorel::archive_server
