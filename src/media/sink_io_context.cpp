#include "media/sink_io_context.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>

namespace quorel {
namespace {

// libavformat 61 made the write callback's buffer const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

int writePacket(void* opaque, WriteBuffer data, int size) {
    auto* sink = static_cast<FileSink*>(opaque);
    if (size < 0) return AVERROR(EINVAL);
    const int failure = sink->write(data, static_cast<std::size_t>(size));
    return failure != 0 ? AVERROR(failure) : size;
}

std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence) {
    auto* sink = static_cast<FileSink*>(opaque);
    // The file's size is not needed by the muxers used here.
    if (whence & AVSEEK_SIZE) return AVERROR(ENOSYS);
    const std::int64_t position = sink->seek(offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(static_cast<int>(-position)) : position;
}

}  // namespace

std::unique_ptr<SinkIoContext> SinkIoContext::create(std::unique_ptr<FileSink> sink) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) return nullptr;
    AVIOContext* context =
        avio_alloc_context(buffer, bufferSize, 1, sink.get(), nullptr, writePacket, seekPacket);
    if (!context) {
        av_free(buffer);
        return nullptr;
    }
    return std::unique_ptr<SinkIoContext>(new SinkIoContext(std::move(sink), context));
}

SinkIoContext::~SinkIoContext() {
    // The context may have replaced its buffer; free the one it holds now. Unflushed bytes are
    // dropped: a complete file has been flushed by av_write_trailer.
    av_freep(&context_->buffer);
    avio_context_free(&context_);
}

}  // namespace quorel
