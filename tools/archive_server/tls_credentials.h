#pragma once

#include <filesystem>
#include <string>

namespace quorel::archive_server {

// The server's certificate and its key, read into memory for the HTTP library, and the TLS
// versions and suites it offers.
struct TlsCredentials {
    // TLS 1.2 only with forward-secret AEAD suites (ECDHE key exchange with AES-GCM or
    // ChaCha20-Poly1305) and never a SHA-1 signature, and TLS 1.3, whose suites all are.
    static constexpr const char* priorities =
        "NONE:+VERS-TLS1.3:+VERS-TLS1.2:+ECDHE-RSA:+ECDHE-ECDSA:+AES-128-GCM:+AES-256-GCM:"
        "+CHACHA20-POLY1305:+AEAD:+SIGN-ALL:-SIGN-RSA-SHA1:-SIGN-ECDSA-SHA1:-SIGN-DSA-SHA1:"
        "+GROUP-ALL:+COMP-NULL:+CTYPE-X509";

    std::string certificatePem;
    std::string keyPem;

    // Reads both files and has the TLS library check them (that the key is the certificate's
    // too), so that a server that can't serve HTTPS never starts. Throws std::runtime_error.
    static TlsCredentials load(const std::filesystem::path& certificate,
                               const std::filesystem::path& key);
};

}  // namespace quorel::archive_server
