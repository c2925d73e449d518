#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace quorel {

// How an ArchiveClient reaches the server. TLS certificates are always verified.
struct ArchiveClientSettings {
    // Extra trusted certificates (PEM), for a self-hosted server with its own certificate
    // authority. The system's certificates stay trusted.
    std::optional<std::filesystem::path> caFile;
    // The whole request, from connecting to the last byte of the answer.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Connecting, including TLS; never longer than `timeout`.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
    // Once stop is requested on this token, a request in flight ends at once and later requests
    // are not sent; both answer "Can't reach the server".
    std::stop_token cancel;
};

}  // namespace quorel
