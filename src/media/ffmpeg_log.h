#pragma once

namespace quorel {

// FFmpeg prints its own messages (encoder statistics, demuxer complaints) to standard error.
// Quorel's command-line modes own standard error, so FFmpeg's warnings and errors go to the
// application log instead (category "capture", prefixed "ffmpeg: "); informational output is
// dropped.
class FfmpegLog {
  public:
    static void routeToAppLogger();
};

}  // namespace quorel
