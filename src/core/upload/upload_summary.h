#pragma once

#include <optional>
#include <string>

namespace quorel {

// Progress of one recording's upload to the current server, as the menu, the recent-recordings
// list and the command line show it. Counts are segments; the metadata adds to stuck or waiting
// only while it still needs sending.
struct UploadSummary {
    int sent = 0;                          // segments the server confirmed
    int total = 0;                         // segments listed in the manifest, all tracks
    int stuck = 0;                         // units in conflict or corrupt
    int waiting = 0;                       // units in failed, waiting for their retry
    std::optional<std::string> lastError;  // one failure text to show
    bool done = false;                     // the recording is fully archived

    bool operator==(const UploadSummary&) const = default;
};

}  // namespace quorel
