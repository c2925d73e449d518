/*
 * Builds and checks page tokens and takes them out of cookie headers and form bodies. newToken
 * draws 32 bytes from OpenSSL's random source and writes them as lower-case hex. isToken checks a
 * token's shape, and sameToken compares two tokens in constant time. cookieTokens returns every
 * quorel_page value in a header, while formField returns only the first field with the given name.
 */
#include "archive_server/page_access.h"

#include "archive_server/request_route.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quorel::archive_server {
namespace {

// Form fields: "+" is a space, then %XX escapes (an escaped "+" stays a plus).
std::string formDecoded(std::string_view text) {
    std::string spaced(text);
    // The plus signs are replaced before percent-decoding, so an escaped %2B still decodes to a
    // literal plus.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return RequestRoute::percentDecoded(spaced);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Only spaces and tabs are trimmed.
    return text;
}

}  // namespace

std::string PageAccess::newToken() {
    std::array<unsigned char, 32> bytes{};
    // RAND_bytes returns 1 on success; on any other result this throws instead of handing out a
    // predictable token.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for a page token");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // The high nibble comes first. Each byte gives two digits, so 32 bytes make the 64
        // characters that isToken requires.
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0x0F]);
    }
    return token;
}

bool PageAccess::isToken(std::string_view text) {
    // Upper-case hex is refused, because newToken only writes lower case.
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool PageAccess::sameToken(std::string_view presented, std::string_view token) {
    // Tokens have a fixed length, so comparing the lengths first reveals nothing.
    return presented.size() == token.size() && !token.empty() &&
           CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

std::vector<std::string> PageAccess::cookieTokens(std::string_view cookieHeader) {
    std::vector<std::string> tokens;
    while (!cookieHeader.empty()) {
        const std::size_t end = cookieHeader.find(';');
        const std::string_view pair = trimmed(cookieHeader.substr(0, end));
        const std::size_t equals = pair.find('=');
        // Names and values are trimmed, so "a=1; quorel_page = abc" yields "abc".
        if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == cookieName) {
            std::string_view value = trimmed(pair.substr(equals + 1));
            // A quoted value loses its quotes: "\"abc\"" yields abc.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            tokens.emplace_back(value);
        }
        // For the last pair, find gave npos and substr(0, npos) took the rest of the header.
        if (end == std::string_view::npos) break;
        cookieHeader.remove_prefix(end + 1);
    }
    return tokens;
}

std::string PageAccess::cookie(std::string_view id, std::string_view token, bool secure) {
    // No Expires or Max-Age is set, so the browser drops the cookie when it closes.
    return std::string(cookieName) + "=" + std::string(token) + "; Path=/archive/" +
           std::string(id) + "; HttpOnly; SameSite=Lax" + (secure ? "; Secure" : "");
}

std::optional<std::string> PageAccess::formField(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        const std::size_t end = body.find('&');
        const std::string_view pair = body.substr(0, end);
        const std::size_t equals = pair.find('=');
        // The name is decoded before it is compared, so "ke%79=x" matches "key". A pair without
        // "=" is taken whole as the name and yields an empty value.
        if (formDecoded(pair.substr(0, equals)) == name) {
            return equals == std::string_view::npos ? std::string()
                                                    : formDecoded(pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace quorel::archive_server
