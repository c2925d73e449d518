#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/models/model_download_transport.h"

namespace quorel {

// The model store's transport on libcurl: one GET streamed into the sink as it arrives, so that
// a file of hundreds of megabytes never sits in memory. TLS certificates are always verified;
// redirects (the model repository sends downloads on to its file host) are followed to https
// addresses only, and a plain http:// address is taken only for this computer (loopback): the
// file's digest protects its content, but not the user's privacy nor the time spent. A resumed
// download asks for its rest with "Range: bytes=<from>-". A transfer slower than `minimumRate`
// over `stallTimeout`, or longer than `totalTimeout`, is given up (its part is kept, so the next
// try resumes it).
class ModelDownloadClient : public ModelDownloadTransport {
  public:
    struct Settings {
        // Extra trusted certificates (PEM); the system's stay trusted.
        std::optional<std::filesystem::path> caFile;
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
        // A transfer that receives less than `minimumRate` bytes a second over this long is given
        // up (its part is kept).
        std::chrono::seconds stallTimeout = std::chrono::seconds(60);
        std::uint64_t minimumRate = 16 * 1024;
        // The longest one transfer may take, however fast it goes.
        std::chrono::seconds totalTimeout = std::chrono::hours(3);
    };

    ModelDownloadClient() = default;
    explicit ModelDownloadClient(Settings settings);

    std::optional<std::string> fetch(const Request& request, ModelDownloadSink& sink,
                                     const std::stop_token& cancel) override;

  private:
    Settings settings_;
};

}  // namespace quorel
