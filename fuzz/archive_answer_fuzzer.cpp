// Feeds arbitrary answers of the archive server to the upload client's reading of them: the
// first two bytes are the HTTP status, the bytes up to the first line feed the Retry-After
// header's value, the rest the body. A wait read from the header is a positive finite number of
// seconds; only a transient answer carries it; the server's words in an answer can no longer
// start a line or move the cursor wherever they are shown, logged or stored; a page link is
// kept only from a confirmation and opens, if at all, as an http(s) address.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "archive_http/retry_after.h"
#include "core/projects/web_url_resolver.h"
#include "core/upload/archive_answer.h"

namespace {

// Valid UTF-8 without controls (C0, DEL, C1) or bidirectional overrides.
bool isPrintableUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        const std::string_view character = text.substr(i, length);
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return false;
        if (character >= "\u202A" && character <= "\u202E") return false;
        if (character >= "\u2066" && character <= "\u2069") return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long status = static_cast<long>(data[0]) << 8 | data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t split = rest.find('\n');
    const std::string header(rest.substr(0, split));
    const std::string_view body =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    const auto now = quorel::Timestamp(std::chrono::seconds(1'800'000'000));
    const auto wait = quorel::RetryAfter::seconds(header, now);
    if (wait && !(std::isfinite(*wait) && *wait > 0)) std::abort();
    if (quorel::RetryAfter::seconds(std::nullopt, now)) std::abort();

    const auto answer = quorel::ArchiveAnswer::fromStatus(status, body, wait);
    using Kind = quorel::ArchiveAnswer::Kind;
    if (answer.kind == Kind::transient) {
        if (answer.retryAfterSeconds != wait) std::abort();
    } else if (answer.retryAfterSeconds) {
        std::abort();
    }
    if (!isPrintableUtf8(answer.message)) std::abort();
    if (answer.pageLink && answer.kind != Kind::ok) std::abort();
    // Whatever the link, what would be opened is an http(s) address of visible ASCII.
    if (answer.pageLink) {
        if (const auto url =
                quorel::WebURLResolver::serverLink(*answer.pageLink, "https://archive.example/q")) {
            if (!url->starts_with("https://") && !url->starts_with("http://")) std::abort();
            for (const char c : *url) {
                if (c <= ' ' || c >= 0x7F) std::abort();
            }
        }
    }
    return 0;
}
