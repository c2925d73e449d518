/*
 * Installs an FFmpeg log callback that formats warnings and errors into one line, trims line
 * breaks and logs them as application errors or warnings.
 */
#include "media/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "core/log/app_logger.h"

namespace quorel {
namespace {

void forward(void* object, int level, const char* format, va_list arguments) {
    // FFmpeg levels grow less severe as their numbers rise, so info and debug output end here.
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(object, level, format, arguments, line, sizeof line, &prefix);
    std::string message = line;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (message.empty()) return;
    if (level <= AV_LOG_ERROR) {
        AppLogger::shared().error("capture", "ffmpeg: " + message);
    } else {
        AppLogger::shared().warn("capture", "ffmpeg: " + message);
    }
}

}  // namespace

void FfmpegLog::routeToAppLogger() {
    av_log_set_callback(forward);
}

}  // namespace quorel
