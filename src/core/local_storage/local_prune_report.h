#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorel {

// What one pass of retention removed, and what it could not do.
struct LocalPruneReport {
    int recordingsPruned = 0;     // recordings that lost at least one segment file
    int filesDeleted = 0;         // segment files removed
    std::int64_t bytesFreed = 0;  // their sizes
    // One complete sentence per failure: the recordings folder could not be listed, a receipt
    // could not be made durable (its recording was left untouched), a file could not be removed.
    std::vector<std::string> failures;

    bool operator==(const LocalPruneReport&) const = default;
};

}  // namespace quorel
