#include "media/segment_encoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quorel {

Expected<std::unique_ptr<SegmentEncoder>, WriterError> SegmentEncoder::open(
    std::unique_ptr<FileSink> journalSink, const Settings& settings, const std::string& name,
    std::int64_t fragmentFrames) {
    auto resampler = Resampler::create(settings.channels, settings.sourceRate, AV_SAMPLE_FMT_FLTP,
                                       settings.fileRate);
    if (!resampler) return resampler.error();
    std::unique_ptr<SegmentEncoder> self(
        new SegmentEncoder(std::move(resampler).value(), settings.channels));

    AVFormatContext* muxer = nullptr;
    if (const int status = avformat_alloc_output_context2(&muxer, nullptr, "ipod", name.c_str());
        status < 0) {
        return WriterError{"avformat_alloc_output_context2", status};
    }
    self->muxer_.reset(muxer);

    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return WriterError{"avcodec_find_encoder", AVERROR_ENCODER_NOT_FOUND};
    self->encoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* encoder = self->encoder_.get();
    if (!encoder) return WriterError::posix("avcodec_alloc_context3", ENOMEM);
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = settings.fileRate;
    av_channel_layout_default(&encoder->ch_layout, settings.channels);
    encoder->bit_rate = settings.bitrate;
    encoder->time_base = AVRational{1, settings.fileRate};
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Perceptual noise substitution adds audible artefacts with FFmpeg 5.1's encoder. The "fast"
    // coder instead of the default "twoloop": every segment starts a fresh encoder, and twoloop
    // codes the first ~150 ms of a stereo stream at 96 kbit/s badly (a 1 kHz tone: 9.6 dB SNR
    // there against 32.6 dB later; "fast": 30.2 dB and 26.6 dB). That dip would recur at every
    // segment start of the system track.
    for (const auto& [name, value] : {std::pair{"aac_pns", "0"}, std::pair{"aac_coder", "fast"}}) {
        if (const int status = av_opt_set(encoder->priv_data, name, value, 0); status < 0) {
            return WriterError{"av_opt_set", status};
        }
    }
    if (const int status = avcodec_open2(encoder, codec, nullptr); status < 0) {
        return WriterError{"avcodec_open2", status};
    }
    self->frameSize_ = encoder->frame_size > 0 ? encoder->frame_size : 1024;

    self->stream_ = avformat_new_stream(muxer, nullptr);
    if (!self->stream_) return WriterError::posix("avformat_new_stream", ENOMEM);
    if (const int status = avcodec_parameters_from_context(self->stream_->codecpar, encoder);
        status < 0) {
        return WriterError{"avcodec_parameters_from_context", status};
    }
    self->stream_->time_base = encoder->time_base;

    auto file = std::make_unique<MemoryFileSink>();
    self->file_ = file.get();
    self->io_ = SinkIoContext::create(std::move(file));
    if (!self->io_) return WriterError::posix("avio_alloc_context", ENOMEM);
    muxer->pb = self->io_->context();
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Hand the sink whole buffers, not every ~1 KB packet (libavformat would flush a custom
    // context after each packet).
    muxer->flush_packets = 0;
    // The moov box goes at the end (no "faststart" pass): that pass would read the file back
    // through a path of its own, past the sink. The movie time scale is the sample rate: the edit
    // list that hides the encoder's priming and padding then states the length to the frame
    // (with the default of 1000 it is rounded to whole milliseconds).
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", settings.fileRate, 0);
    const int written = avformat_write_header(muxer, &options);
    const bool unused = av_dict_count(options) > 0;
    av_dict_free(&options);
    if (written < 0) return WriterError{"avformat_write_header", written};
    if (unused) return WriterError{"avformat_write_header", AVERROR_OPTION_NOT_FOUND};

    auto journal = SegmentJournal::open(std::move(journalSink), *self->stream_->codecpar,
                                        self->stream_->time_base, fragmentFrames, name + ".part");
    if (!journal) return journal.error();
    self->journal_ = std::move(journal).value();

    self->frame_.reset(av_frame_alloc());
    AVFrame* frame = self->frame_.get();
    if (!frame) return WriterError::posix("av_frame_alloc", ENOMEM);
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = settings.fileRate;
    frame->nb_samples = self->frameSize_;
    if (const int status = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        status < 0) {
        return WriterError{"av_frame_get_buffer", status};
    }
    if (const int status = av_frame_get_buffer(frame, 0); status < 0) {
        return WriterError{"av_frame_get_buffer", status};
    }
    self->packet_.reset(av_packet_alloc());
    if (!self->packet_) return WriterError::posix("av_packet_alloc", ENOMEM);
    return self;
}

SegmentEncoder::~SegmentEncoder() = default;

std::uint8_t* const* SegmentEncoder::planesAtFill() {
    const auto offset = static_cast<std::size_t>(fill_) * sizeof(float);
    for (int channel = 0; channel < channels_; ++channel) {
        planes_[channel] = frame_->extended_data[channel] + offset;
    }
    return planes_;
}

std::optional<WriterError> SegmentEncoder::write(const float* samples, std::int64_t frames,
                                                 std::int64_t fileFrameLimit) {
    auto allowed = [&] {
        const std::int64_t room = frameSize_ - fill_;
        return static_cast<int>(std::clamp<std::int64_t>(fileFrameLimit - produced_, 0, room));
    };
    while (frames > 0) {
        // Input sized to what the frame can take: with equal rates libswresample then writes
        // straight into the encoder's frame and keeps no copy.
        const int take = static_cast<int>(
            std::min<std::int64_t>(frames, resampler_.inputFor(frameSize_ - fill_)));
        auto converted = resampler_.convert(planesAtFill(), allowed(), samples, take);
        if (!converted) return converted.error();
        if (auto error = takeFromResampler(*converted)) return error;
        samples += static_cast<std::ptrdiff_t>(take) * channels_;
        frames -= take;
        // Output held back because the frame was full.
        for (int capacity = allowed(); capacity > 0; capacity = allowed()) {
            auto more = resampler_.pending(planesAtFill(), capacity);
            if (!more) return more.error();
            if (auto error = takeFromResampler(*more)) return error;
            if (*more < capacity) break;
        }
    }
    return std::nullopt;
}

std::optional<WriterError> SegmentEncoder::takeFromResampler(int got) {
    fill_ += got;
    produced_ += got;
    return sendFrameIfFull();
}

std::optional<WriterError> SegmentEncoder::sendFrameIfFull() {
    if (fill_ < frameSize_) return std::nullopt;
    if (auto error = sendFrame(fill_)) return error;
    // The encoder may keep a reference to the frame's buffer; make sure the next frame's samples
    // go into a buffer nobody else reads.
    if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
        return WriterError{"av_frame_make_writable", status};
    }
    return std::nullopt;
}

std::optional<WriterError> SegmentEncoder::sendFrame(int frames) {
    frame_->nb_samples = frames;
    frame_->pts = sent_;
    if (const int status = avcodec_send_frame(encoder_.get(), frame_.get()); status < 0) {
        return WriterError{"avcodec_send_frame", status};
    }
    sent_ += frames;
    fill_ = 0;
    return receivePackets();
}

std::optional<WriterError> SegmentEncoder::receivePackets() {
    for (;;) {
        const int status = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return std::nullopt;
        if (status < 0) return WriterError{"avcodec_receive_packet", status};
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        if (journal_) {
            if (auto error = journal_->write(*packet_)) return error;
        }
        // Takes the packet's data; a failed sink write surfaces here once the I/O buffer is
        // flushed.
        if (const int written = av_interleaved_write_frame(muxer_.get(), packet_.get());
            written < 0) {
            return WriterError{"av_interleaved_write_frame", written};
        }
    }
}

std::optional<WriterFailure> SegmentEncoder::finish(std::int64_t fileFrames) {
    // The journal has done its part: the rest of the file is written out in one go, and a crash
    // before that leaves the journal's flushed fragments, all but the last second.
    journal_.reset();
    // The resampler's filter still holds the last few dozen output frames of the segment: end its
    // input and take them, up to the segment's exact length.
    for (;;) {
        const auto capacity = static_cast<int>(
            std::clamp<std::int64_t>(fileFrames - produced_, 0, frameSize_ - fill_));
        if (capacity == 0) break;
        auto drained = resampler_.drain(planesAtFill(), capacity);
        if (!drained) return WriterFailure(drained.error());
        if (*drained == 0) break;
        if (auto error = takeFromResampler(*drained)) return WriterFailure(*error);
    }
    // libswresample may come out a frame or two short of the rounded length (or give nothing at
    // all for a segment shorter than its filter): pad with silence.
    while (produced_ < fileFrames) {
        const auto count =
            static_cast<int>(std::min<std::int64_t>(fileFrames - produced_, frameSize_ - fill_));
        std::uint8_t* const* planes = planesAtFill();
        for (int channel = 0; channel < channels_; ++channel) {
            std::memset(planes[channel], 0, static_cast<std::size_t>(count) * sizeof(float));
        }
        if (auto error = takeFromResampler(count)) return WriterFailure(*error);
    }
    // The last frame may be short: the encoder's packet durations then add up to the exact
    // length, which becomes the container's duration.
    if (fill_ > 0) {
        if (auto error = sendFrame(fill_)) return WriterFailure(*error);
    }
    if (const int status = avcodec_send_frame(encoder_.get(), nullptr); status < 0) {
        return WriterFailure(WriterError{"avcodec_send_frame", status});
    }
    if (auto error = receivePackets()) return WriterFailure(*error);
    if (const int status = av_write_trailer(muxer_.get()); status < 0) {
        return WriterFailure(WriterError{"av_write_trailer", status});
    }
    if (muxer_->pb->error < 0)
        return WriterFailure(WriterError{"av_write_trailer", muxer_->pb->error});
    return std::nullopt;
}

}  // namespace quorel
