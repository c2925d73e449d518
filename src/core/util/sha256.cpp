/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in a single call or by streaming into a
 * context that finishHex resets, and renders each digest as lower-case hex.
 */
#include "core/util/sha256.h"

#include <openssl/evp.h>

namespace quorel {
namespace {

std::string hexText(const unsigned char* digest, unsigned int length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two digits, high nibble first, so 0x3A gives "3a".
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0F]);
    }
    return text;
}

}  // namespace

std::string Sha256::hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hexText(digest, length);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    restart();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::restart() {
    EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
}

void Sha256::add(std::string_view bytes) {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    // Restarting here lets the same object hash the next stream without a separate call to
    // restart().
    restart();
    return hexText(digest, length);
}

}  // namespace quorel
