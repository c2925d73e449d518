// FFmpeg's informational messages (encoder statistics) would drown the test output.
extern "C" {
#include <libavutil/log.h>
}

namespace {
const bool quiet = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();
}  // namespace
