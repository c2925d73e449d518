#pragma once

#include <vector>

#include "core/meeting_detection/audio_process_snapshot.h"

namespace quorel {

// One reading of the processes that use audio.
struct AudioProcessReading {
    // Every process that captures or plays audio now and whose application could be named, in
    // the order the sound server listed their first stream.
    std::vector<AudioProcessSnapshot> processes;
    // Some stream could not be read, so a family's absence from `processes` proves nothing.
    bool hadUnresolvedReadErrors = false;

    bool operator==(const AudioProcessReading&) const = default;
};

}  // namespace quorel
