#pragma once

#include <memory>

#include "media/file_sink.h"

struct AVIOContext;

namespace quorel {

// An AVIOContext that writes and seeks through a FileSink (for a muxer opened with
// AVFMT_FLAG_CUSTOM_IO). Owns the sink, the context and its buffer. A failed sink write becomes
// the context's error, which libavformat returns from the call that flushed the buffer
// (av_interleaved_write_frame, av_write_frame or av_write_trailer).
class SinkIoContext {
  public:
    // Nothing when FFmpeg cannot allocate the context (ENOMEM).
    static std::unique_ptr<SinkIoContext> create(std::unique_ptr<FileSink> sink);
    ~SinkIoContext();
    SinkIoContext(const SinkIoContext&) = delete;
    SinkIoContext& operator=(const SinkIoContext&) = delete;

    AVIOContext* context() const { return context_; }
    FileSink& sink() const { return *sink_; }

    // Bytes of muxer output collected before they are handed to the sink.
    static constexpr int bufferSize = 32 * 1024;

  private:
    SinkIoContext(std::unique_ptr<FileSink> sink, AVIOContext* context)
        : sink_(std::move(sink)), context_(context) {}
    std::unique_ptr<FileSink> sink_;
    AVIOContext* context_ = nullptr;
};

}  // namespace quorel
