#pragma once

#include <algorithm>
#include <cstdint>

namespace quorel {

// How far a model download is: bytes in the file so far (a resumed download starts above zero)
// against the expected total, the size the server announced or else the model table's size.
struct ModelDownloadProgress {
    std::uint64_t receivedBytes = 0;
    std::uint64_t totalBytes = 0;

    // receivedBytes / totalBytes, capped at 1; 0 while the total is unknown.
    double fraction() const {
        if (totalBytes == 0) return 0.0;
        return std::min(1.0, static_cast<double>(receivedBytes) / static_cast<double>(totalBytes));
    }

    bool operator==(const ModelDownloadProgress&) const = default;
};

}  // namespace quorel
