/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest, renders digests as lower-case hex, and
 * checks text for the shape of a 64-digit hex digest.
 */
#include "archive_server/content_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace quorel::archive_server {

std::string ContentDigest::sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any OpenSSL failure throws rather than returning a partial digest; for SHA-256, length
    // receives 32.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hex(digest, length);
}

std::string ContentDigest::hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High nibble first: the byte 0xA7 becomes "a7".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

bool ContentDigest::isSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        // Upper case passes here though hex() writes only lower case, so comparing such text with
        // hex() output needs the case folded first.
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace quorel::archive_server
