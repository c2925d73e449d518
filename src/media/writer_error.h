#pragma once

#include <string>

namespace quorel {

// A failed step of the audio writers: the FFmpeg or POSIX operation's name and its FFmpeg
// error code (AVERROR values; a POSIX errno e travels as AVERROR(e), that is -e).
struct WriterError {
    std::string operation;
    int status = 0;

    // operation + " failed (error " + status + ": " + FFmpeg's text for status + ")", e.g.
    // "avcodec_open2 failed (error -22: Invalid argument)".
    std::string description() const;

    // A POSIX failure: status = -errnoValue.
    static WriterError posix(std::string operation, int errnoValue);
    // The writers' own argument checks fail with EINVAL.
    static WriterError invalidArgument(std::string operation);

    bool operator==(const WriterError&) const = default;
};

}  // namespace quorel
