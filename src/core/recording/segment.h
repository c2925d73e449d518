#pragma once

#include <cstdint>
#include <string>

namespace quorel {

// One finished segment file of a track. Frames count at the file's sample rate; consecutive
// segments tile: startFrame(n+1) == startFrame(n) + frames(n).
struct Segment {
    int sequence = 0;
    std::string file;  // relative to the recording folder, e.g. "microphone/000000.m4a"
    std::int64_t startFrame = 0;
    std::int64_t frames = 0;
    std::int64_t startMs = 0;
    std::int64_t durationMs = 0;
    std::int64_t byteSize = 0;
    std::string sha256;
    bool operator==(const Segment&) const = default;
};

}  // namespace quorel
