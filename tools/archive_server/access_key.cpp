/*
 * Builds an AccessKey from text or a key file, validates its length and characters, and keeps only
 * its SHA-256 digest. fromFile reads the whole file, and when fromText throws invalid_argument it
 * rethrows it as runtime_error naming the file. check() splits the Authorization value at its
 * first space, tests the scheme, and hands the rest to matches(). matches() digests the key and
 * compares it with CRYPTO_memcmp.
 */
#include "archive_server/access_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorel::archive_server {
namespace {

std::array<unsigned char, 32> sha256(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success, and the length it reports must also be the 32 bytes of a
    // SHA-256 digest.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

// Only these four characters count as white space; any other control character is left for
// fromText to refuse.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Case folding covers ASCII letters only, which is enough for the scheme name.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

AccessKey::AccessKey(std::string_view key) : digest_(sha256(key)) {}

AccessKey AccessKey::fromText(std::string_view key) {
    key = trimmed(key);
    if (key.empty()) throw std::invalid_argument("the API key is empty");
    if (key.size() < minimumLength) {
        throw std::invalid_argument("the API key is shorter than " + std::to_string(minimumLength) +
                                    " characters");
    }
    if (key.size() > 4096)
        throw std::invalid_argument("the API key is longer than 4096 characters");
    for (const char c : key) {
        // The test c <= ' ' refuses spaces and control bytes, and c > '~' refuses DEL. Where char
        // is signed, bytes above 127 are negative and are refused as well.
        if (c <= ' ' || c > '~') {
            throw std::invalid_argument(
                "the API key must be visible ASCII characters without spaces");
        }
    }
    return AccessKey(key);
}

AccessKey AccessKey::fromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the key file " + file.string());
    // Binary mode keeps the bytes exactly as they are; fromText's trimming drops a trailing
    // newline.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Only bad() counts as a read error here, because reaching the end of the file is expected.
    if (in.bad()) throw std::runtime_error("cannot read the key file " + file.string());
    try {
        return fromText(text);
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(std::string(error.what()) + " (key file " + file.string() + ")");
    }
}

AccessKey::Check AccessKey::check(const std::optional<std::string>& authorization) const {
    if (!authorization) return Check::missing;
    std::string_view value = trimmed(*authorization);
    // For example, "Bearer abc" splits into the scheme "Bearer" and the key "abc".
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !equalsIgnoringCase(value.substr(0, space), "Bearer")) {
        // A value of only white space counts as missing, while one with no space, such as a bare
        // key, is refused.
        return value.empty() ? Check::missing : Check::refused;
    }
    // The part after the first space still has its extra spaces, and matches() trims them, so
    // "Bearer   key" is accepted.
    return matches(value.substr(space + 1)) ? Check::accepted : Check::refused;
}

bool AccessKey::matches(std::string_view key) const {
    const auto digest = sha256(trimmed(key));
    // CRYPTO_memcmp takes the same time whichever bytes differ.
    return CRYPTO_memcmp(digest.data(), digest_.data(), digest.size()) == 0;
}

}  // namespace quorel::archive_server
