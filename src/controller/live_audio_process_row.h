#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/meeting_detection/audio_process_snapshot.h"

namespace quorel {

// One line of the live audio process list in the settings: what the process is doing, whose it
// is, and whether meeting detection pays attention to it.
struct LiveAudioProcessRow {
    // The list shows at most this many processes.
    static constexpr std::size_t kMaxRows = 8;

    std::int32_t pid = 0;
    // "IN+OUT", "IN", "OUT" or "IDLE".
    std::string badge;
    // Capturing and playing at once: the badge is shown in green.
    bool bothDirections = false;
    // The known application's name, else the identifier as the system reported it.
    std::string name;
    // A known application of an enabled family: "Watched" (green), else "Ignored".
    bool watched = false;

    static LiveAudioProcessRow from(const AudioProcessSnapshot& process,
                                    const std::set<std::string>& enabledFamilies);
    // The first kMaxRows processes, in the order given.
    static std::vector<LiveAudioProcessRow> rows(const std::vector<AudioProcessSnapshot>& processes,
                                                 const std::set<std::string>& enabledFamilies);

    bool operator==(const LiveAudioProcessRow&) const = default;
};

}  // namespace quorel
