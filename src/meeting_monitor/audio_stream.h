#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel {

// One application audio stream as the sound server lists it.
struct AudioStream {
    enum class Direction {
        capture,   // records (a microphone user)
        playback,  // plays
    };

    std::uint32_t id = 0;  // the sound server's object id; for messages only
    Direction direction = Direction::playback;
    // The process that owns the stream as the stream or its client reports it; absent when
    // neither names one.
    std::optional<std::int32_t> pid;
    // The stream moves audio now. Absent when its state could not be read.
    std::optional<bool> running;
    // What the stream says about its application, most trusted first (sandbox or portal app id,
    // application id, binary name); empty entries are left out.
    std::vector<std::string> reportedIdentities;

    bool operator==(const AudioStream&) const = default;
};

}  // namespace quorel
