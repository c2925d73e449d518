/*
 * Reads the server's certificate and key as PEM text, then proves them usable: it starts a
 * throwaway TLS daemon with no listening socket, using both strings and the class's priority
 * string, and stops it at once. Any failure throws std::runtime_error.
 */
#include "archive_server/tls_credentials.h"

#include <microhttpd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorel::archive_server {
namespace {

std::string readWhole(const std::filesystem::path& file, const char* what) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read the ") + what + " " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The probe has no socket, so this handler only fills the required parameter and refuses with
// MHD_NO.
MHD_Result refuseEverything(void*, MHD_Connection*, const char*, const char*, const char*,
                            const char*, size_t*, void**) {
    return MHD_NO;
}

}  // namespace

TlsCredentials TlsCredentials::load(const std::filesystem::path& certificate,
                                    const std::filesystem::path& key) {
    TlsCredentials credentials;
    credentials.certificatePem = readWhole(certificate, "certificate");
    credentials.keyPem = readWhole(key, "certificate key");
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        throw std::runtime_error("this libmicrohttpd has no TLS support");
    // A null result means the library could not start TLS with this key, certificate and priority
    // set. The PEM strings live in credentials, which outlives the probe.
    MHD_Daemon* probe = MHD_start_daemon(
        MHD_USE_TLS | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, &refuseEverything, nullptr,
        MHD_OPTION_HTTPS_MEM_KEY, credentials.keyPem.c_str(), MHD_OPTION_HTTPS_MEM_CERT,
        credentials.certificatePem.c_str(), MHD_OPTION_HTTPS_PRIORITIES, priorities,
        MHD_OPTION_END);
    if (!probe) {
        throw std::runtime_error("cannot use the certificate " + certificate.string() +
                                 " with the key " + key.string());
    }
    MHD_stop_daemon(probe);
    return credentials;
}

}  // namespace quorel::archive_server
