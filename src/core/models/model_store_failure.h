#pragma once

#include <cstdint>
#include <string>

namespace quorel {

// Why a model download did not install the model. Every case has a complete sentence for the
// user.
struct ModelStoreFailure {
    enum class Kind {
        // The server answered with a status other than 200 or 206.
        http,
        // The whole file arrived but its size or digest is not the published one.
        checksum,
        // No answer, a dropped connection or cancellation; `detail` is the transport's text.
        transport,
        // The answer ended before the whole file had arrived; the part is kept for a resume.
        incomplete,
        // A file-system step failed; `detail` is its description.
        file,
    };

    Kind kind = Kind::transport;
    long status = 0;
    std::string detail;
    std::uint64_t receivedBytes = 0;
    std::uint64_t expectedBytes = 0;

    static ModelStoreFailure httpStatus(long status);
    static ModelStoreFailure checksumMismatch();
    static ModelStoreFailure transportFailed(std::string text);
    static ModelStoreFailure incompleteFile(std::uint64_t received, std::uint64_t expected);
    static ModelStoreFailure fileFailed(std::string text);

    std::string description() const;

    bool operator==(const ModelStoreFailure&) const = default;
};

}  // namespace quorel
