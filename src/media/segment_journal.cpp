/*
 * Builds the crash-surviving fragmented MP4 copy of one segment's packets and feeds it. open()
 * sets up an "ipod" muxer over a SinkIoContext with fragments cut only on request, then writes,
 * flushes and syncs the header. write() muxes a reference copy of each packet and adds its
 * duration to pending_. Once pending_ reaches fragmentFrames_, flushFragment() cuts a fragment
 * with a null packet, flushes the AVIO buffer and calls syncData. The muxer, the I/O context and
 * the reused packet live as long as the journal.
 */
#include "media/segment_journal.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <cerrno>

namespace quorel {

Expected<std::unique_ptr<SegmentJournal>, WriterError> SegmentJournal::open(
    std::unique_ptr<FileSink> sink, const AVCodecParameters& parameters, AVRational timeBase,
    std::int64_t fragmentFrames, const std::string& name) {
    // self is built first so that every early return below frees, through its members, whatever
    // has been allocated so far.
    std::unique_ptr<SegmentJournal> self(new SegmentJournal());
    self->fragmentFrames_ = fragmentFrames;

    AVFormatContext* muxer = nullptr;
    if (const int status = avformat_alloc_output_context2(&muxer, nullptr, "ipod", name.c_str());
        status < 0) {
        return WriterError{"avformat_alloc_output_context2", status};
    }
    self->muxer_.reset(muxer);
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    if (!stream) return WriterError::posix("avformat_new_stream", ENOMEM);
    if (const int status = avcodec_parameters_copy(stream->codecpar, &parameters); status < 0) {
        return WriterError{"avcodec_parameters_copy", status};
    }
    stream->time_base = timeBase;

    self->io_ = SinkIoContext::create(std::move(sink));
    if (!self->io_) return WriterError::posix("avio_alloc_context", ENOMEM);
    muxer->pb = self->io_->context();
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    // With flush_packets at 0 the muxer does not flush the I/O buffer after each packet, so bytes
    // reach the sink only at the explicit flushes in this file.
    muxer->flush_packets = 0;
    // empty_moov: the header holds no samples, so it is complete before the first packet;
    // frag_custom: a fragment is cut only when write() says so; default_base_moof: each
    // fragment's offsets count from its own moof, so a fragment reads without the ones before.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
    // The stream's time base denominator becomes the movie time scale: 1/48000 gives a time scale
    // of 48000, so durations count in samples.
    av_dict_set_int(&options, "movie_timescale", timeBase.den, 0);
    const int written = avformat_write_header(muxer, &options);
    // avformat_write_header removes the options it used, so anything left over was not accepted;
    // that is treated as a failure, so the journal never runs without the fragment flags it relies
    // on.
    const bool unused = av_dict_count(options) > 0;
    av_dict_free(&options);
    if (written < 0) return WriterError{"avformat_write_header", written};
    if (unused) return WriterError{"avformat_write_header", AVERROR_OPTION_NOT_FOUND};

    self->copy_.reset(av_packet_alloc());
    if (!self->copy_) return WriterError::posix("av_packet_alloc", ENOMEM);
    // The header is flushed and synced here, so a journal opened just before a crash still has a
    // readable header.
    avio_flush(muxer->pb);
    if (muxer->pb->error < 0) return WriterError{"avformat_write_header", muxer->pb->error};
    if (const int error = self->io_->sink().syncData(); error != 0) {
        return WriterError::posix("fdatasync", error);
    }
    return self;
}

SegmentJournal::~SegmentJournal() = default;

std::optional<WriterError> SegmentJournal::write(const AVPacket& packet) {
    AVPacket* copy = copy_.get();
    // The muxer is given a reference copy, so the caller's packet is left as it was, whatever the
    // muxer does with the one it gets.
    if (const int status = av_packet_ref(copy, &packet); status < 0) {
        return WriterError{"av_packet_ref", status};
    }
    const int status = av_write_frame(muxer_.get(), copy);
    av_packet_unref(copy);
    if (status < 0) return WriterError{"av_write_frame", status};
    // With fragmentFrames 48000 and 1024-frame packets, 46 packets make 47104 frames, so the flush
    // comes at the 47th packet (48128).
    pending_ += packet.duration;
    if (pending_ >= fragmentFrames_) return flushFragment();
    return std::nullopt;
}

std::optional<WriterError> SegmentJournal::flushFragment() {
    // A null packet makes the muxer write the collected packets as one fragment.
    if (const int status = av_write_frame(muxer_.get(), nullptr); status < 0) {
        return WriterError{"av_write_frame", status};
    }
    AVIOContext* pb = muxer_->pb;
    avio_flush(pb);
    if (pb->error < 0) return WriterError{"av_write_frame", pb->error};
    if (const int error = io_->sink().syncData(); error != 0) {
        return WriterError::posix("fdatasync", error);
    }
    // The counters change only after a successful sync, so a failed flush leaves pending_ and
    // fragments_ as they were.
    pending_ = 0;
    fragments_ += 1;
    return std::nullopt;
}

}  // namespace quorel
