#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::archive_server {

// Whether a request's head arrived in the one plain form that clients send: the request line,
// then each header field as "Name: value" with a single space after the colon, each line ended by
// CR LF. The HTTP library quietly drops or cuts short lines that are not (a field folded onto a
// continuation line, a space before the colon, a bare CR, a value with a NUL byte), so a field that
// decides the framing could go unseen by the server's checks while a proxy in front reads it. The
// library reports the head's size in bytes and what it parsed; any line it dropped or mangled
// makes the two disagree, so the head is compared with the plain form of what was parsed, byte
// for byte in length, and every field name must be a token.
struct PlainHead {
    // `target` as received (undecoded), `version` such as "HTTP/1.1", `headers` as parsed;
    // `receivedSize`: the head's size as received, up to and with its closing blank line.
    static bool matches(std::string_view method, std::string_view target, std::string_view version,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::size_t receivedSize);
};

}  // namespace quorel::archive_server
