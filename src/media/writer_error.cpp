/*
 * Formats a WriterError as readable text and builds errors from POSIX codes by wrapping them in
 * AVERROR, so that av_strerror can describe both kinds.
 */
#include "media/writer_error.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace quorel {

std::string WriterError::description() const {
    // Zero-filled at FFmpeg's maximum error length, so the text stays terminated.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return operation + " failed (error " + std::to_string(status) + ": " + text + ")";
}

WriterError WriterError::posix(std::string operation, int errnoValue) {
    return WriterError{std::move(operation), AVERROR(errnoValue)};
}

WriterError WriterError::invalidArgument(std::string operation) {
    return posix(std::move(operation), EINVAL);
}

}  // namespace quorel
