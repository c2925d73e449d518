#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorel {

// The space the recordings take, as the settings window shows it.
struct LocalStorageStats {
    std::int64_t totalBytes = 0;     // every regular file below every recording folder
    int recordingCount = 0;          // folders whose manifest reads and decodes
    std::int64_t prunableBytes = 0;  // segment audio the server has confirmed, whatever its age
    int prunableCount = 0;           // recordings with such audio
    // Free bytes on the volume of the recordings folder for an unprivileged user; absent when
    // they could not be read.
    std::optional<std::int64_t> availableBytes;
    // Why the recordings folder could not be listed; the counts are then all zero.
    std::optional<std::string> problem;

    bool operator==(const LocalStorageStats&) const = default;
};

}  // namespace quorel
