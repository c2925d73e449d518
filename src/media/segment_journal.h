#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/util/expected.h"
#include "media/ffmpeg_ptr.h"
#include "media/file_sink.h"
#include "media/sink_io_context.h"
#include "media/writer_error.h"

namespace quorel {

// The copy of a segment's encoded audio that survives a crash: the same packets as the segment
// file, muxed as fragmented MP4 (an index-free header, then one moof + mdat pair per fragment)
// into the segment's ".part" file. Every `fragmentFrames` frames of packets the fragment is
// written out and flushed to stable storage (fdatasync), so a crash loses at most the packets of
// the fragment being collected. The packets carry the encoder's timestamps; the fragments have
// no edit list, so the encoder's priming frames show as audio at the start (SegmentSalvage
// removes them).
//
// The journal is never finished: once the segment file is published the journal is deleted.
class SegmentJournal {
  public:
    // Writes the header (ftyp + moov without samples) and flushes it. `parameters` and
    // `timeBase` are the segment stream's. Operations: "avformat_alloc_output_context2",
    // "avformat_new_stream", "avcodec_parameters_copy", "avio_alloc_context",
    // "avformat_write_header", then those of a fragment's flush.
    static Expected<std::unique_ptr<SegmentJournal>, WriterError> open(
        std::unique_ptr<FileSink> sink, const AVCodecParameters& parameters, AVRational timeBase,
        std::int64_t fragmentFrames, const std::string& name);
    ~SegmentJournal();
    SegmentJournal(const SegmentJournal&) = delete;
    SegmentJournal& operator=(const SegmentJournal&) = delete;

    // Adds one packet (stream time base; the packet is not consumed) and flushes the fragment
    // once it holds `fragmentFrames` frames. Operations: "av_write_frame" and, for the flush,
    // "av_write_frame" (the fragment) and "fdatasync".
    std::optional<WriterError> write(const AVPacket& packet);

    // Fragments flushed to stable storage so far.
    int fragmentsWritten() const { return fragments_; }

  private:
    SegmentJournal() = default;
    std::optional<WriterError> flushFragment();

    // Declared first so that the muxer goes before the I/O context it writes to.
    std::unique_ptr<SinkIoContext> io_;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> muxer_{nullptr,
                                                                        avformat_free_context};
    FfmpegPtr<AVPacket, av_packet_free> copy_;
    std::int64_t fragmentFrames_ = 0;
    std::int64_t pending_ = 0;  // frames of packets in the fragment being collected
    int fragments_ = 0;
};

}  // namespace quorel
