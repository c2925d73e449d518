#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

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
};

}  // namespace quorel
