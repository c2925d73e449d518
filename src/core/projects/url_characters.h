#pragma once

#include <string_view>

// Character classes of web addresses (RFC 3986), shared by the address checks of the settings and
// the web links.
namespace quorel::url {

inline bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The characters an address may hold as they stand (unreserved and reserved ones); any other
// byte, white space and non-ASCII text included, must be percent-encoded.
inline bool isAddressCharacter(char c) {
    if (isUnreserved(c)) return true;
    for (const char allowed : std::string_view(":/?#[]@!$&'()*+,;=")) {
        if (c == allowed) return true;
    }
    return false;
}

}  // namespace quorel::url
