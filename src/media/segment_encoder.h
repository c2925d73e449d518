#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "core/util/expected.h"
#include "media/ffmpeg_ptr.h"
#include "media/file_sink.h"
#include "media/memory_file_sink.h"
#include "media/resampler.h"
#include "media/segment_journal.h"
#include "media/sink_io_context.h"
#include "media/writer_failure.h"

namespace quorel {

// One segment file being written: interleaved float frames at the source rate are converted by
// their own Resampler into planar float at the file rate, encoded by libavcodec's native AAC-LC
// encoder in frames of 1024 and muxed as m4a (the "ipod" muxer) in memory. Every packet also goes
// to the segment's SegmentJournal on disk, which keeps the audio encoded so far recoverable
// until the finished file has been written out.
//
// Each segment has its own resampler and encoder, which see only that segment's audio; finish()
// ends both, so nothing of one segment's audio reaches another file.
class SegmentEncoder {
  public:
    struct Settings {
        int channels = 1;
        int sourceRate = 48000;
        int fileRate = 48000;
        int bitrate = 96000;
    };

    // Sets up the encoder, the resampler and the muxer, writes the file's header, and opens the
    // journal on `journalSink` with fragments of `fragmentFrames` file frames. Operations:
    // "avformat_alloc_output_context2", "avcodec_find_encoder", "avcodec_alloc_context3",
    // "av_opt_set", "avcodec_open2", "avformat_new_stream", "avcodec_parameters_from_context",
    // "avio_alloc_context", "swr_alloc_set_opts2", "swr_init", "avformat_write_header",
    // "av_frame_alloc", "av_frame_get_buffer", "av_packet_alloc", and SegmentJournal::open's.
    // `name` is the file's final name, for FFmpeg's messages.
    static Expected<std::unique_ptr<SegmentEncoder>, WriterError> open(
        std::unique_ptr<FileSink> journalSink, const Settings& settings, const std::string& name,
        std::int64_t fragmentFrames);
    ~SegmentEncoder();
    SegmentEncoder(const SegmentEncoder&) = delete;
    SegmentEncoder& operator=(const SegmentEncoder&) = delete;

    // Converts and encodes `frames` interleaved frames. `fileFrameLimit` caps the file-rate frames
    // this segment may hold so far (the segment's length in file frames if it ended after these
    // frames); the resampler keeps anything beyond it. Operations: "swr_convert",
    // "avcodec_send_frame", "avcodec_receive_packet", "av_interleaved_write_frame",
    // "av_frame_make_writable", and the journal's "av_write_frame", "fdatasync". After a failure
    // the file is unusable.
    std::optional<WriterError> write(const float* samples, std::int64_t frames,
                                     std::int64_t fileFrameLimit);

    // Completes the file with exactly `fileFrames` frames of audio: the resampler is drained into
    // it, its output cut at or padded with silence up to that count, the encoder is flushed and
    // the trailer written ("av_write_trailer"). The journal is closed first and gets none of
    // this. The file's bytes are then takeFileBytes().
    std::optional<WriterFailure> finish(std::int64_t fileFrames);
    // The finished file; taken once, after finish().
    std::string takeFileBytes() { return file_->takeBytes(); }

    // File-rate frames handed to the encoder so far.
    std::int64_t fileFramesProduced() const { return produced_; }

  private:
    SegmentEncoder(Resampler resampler, int channels)
        : resampler_(std::move(resampler)), channels_(channels) {}

    std::uint8_t* const* planesAtFill();
    std::optional<WriterError> takeFromResampler(int got);
    std::optional<WriterError> sendFrame(int frames);
    std::optional<WriterError> sendFrameIfFull();
    std::optional<WriterError> receivePackets();

    // Declared first so that the muxer and encoder go before the I/O context they write to.
    std::unique_ptr<SinkIoContext> io_;
    MemoryFileSink* file_ = nullptr;  // io_'s sink
    std::unique_ptr<SegmentJournal> journal_;
    FfmpegPtr<AVCodecContext, avcodec_free_context> encoder_;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> muxer_{nullptr,
                                                                        avformat_free_context};
    AVStream* stream_ = nullptr;
    FfmpegPtr<AVFrame, av_frame_free> frame_;
    FfmpegPtr<AVPacket, av_packet_free> packet_;
    Resampler resampler_;
    int channels_ = 1;
    int frameSize_ = 1024;
    int fill_ = 0;               // frames in frame_ not yet sent
    std::int64_t produced_ = 0;  // file-rate frames written into frames (sent or pending)
    std::int64_t sent_ = 0;      // file-rate frames sent to the encoder (the next frame's pts)
    std::uint8_t* planes_[AV_NUM_DATA_POINTERS] = {};
};

}  // namespace quorel
