/*
 * Writes one CAF file of interleaved 16-bit PCM from interleaved float input at another rate.
 * create() checks the rates and channel count, opens the file sink, sets up the "caf" muxer's
 * single stream, a Resampler, a chunk buffer and a reusable packet, routes the muxer through a
 * SinkIoContext and writes the header. write() cuts input into chunks of 8192 source frames, and
 * convert() caps the output so that produced_ never passes the rounded file-frame position of the
 * source frames given so far. close() drains the resampler, pads with silence to
 * fileFramesEstimate(), writes the trailer, finishes the sink and frees everything, muxer before
 * I/O context.
 */
#include "media/track_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "media/decimal_text.h"
#include "media/resampler.h"
#include "media/sink_io_context.h"

namespace quorel {
namespace {

constexpr int maxChannels = 8;
constexpr int chunkFrames = 8192;  // source frames converted per step

// Accepts 1...INT_MAX without a fraction, so the later static_cast<int> is exact; NaN fails every
// comparison.
bool isWholeRate(double rate) {
    return rate >= 1 && rate <= INT_MAX && std::floor(rate) == rate;
}

void freePacket(AVPacket* packet) {
    av_packet_free(&packet);
}

}  // namespace

Expected<std::unique_ptr<TrackWriter>, WriterFailure> TrackWriter::create(
    const std::filesystem::path& path, int channels, double sourceSampleRate, double fileSampleRate,
    FileSink::Opener openFile) {
    // Both rates are checked before the sink is opened, so a bad rate creates no file.
    for (double rate : {sourceSampleRate, fileSampleRate}) {
        if (!isWholeRate(rate)) {
            return WriterFailure(
                WriterError::invalidArgument("sample rate (" + decimalText(rate) + " Hz)"));
        }
    }
    if (channels < 1 || channels > maxChannels) {
        return WriterFailure(
            WriterError::invalidArgument("channel count (" + std::to_string(channels) + ")"));
    }
    std::unique_ptr<TrackWriter> writer(new TrackWriter());
    writer->path_ = path;
    writer->channels_ = channels;
    writer->sourceSampleRate_ = sourceSampleRate;
    writer->fileSampleRate_ = fileSampleRate;
    const int sourceRate = static_cast<int>(sourceSampleRate);
    const int fileRate = static_cast<int>(fileSampleRate);

    // An empty opener falls back to the POSIX sink.
    auto sink = (openFile ? openFile : PosixFileSink::opener())(path);
    if (!sink) return WriterFailure(WriterError::posix("open", sink.error()));

    AVFormatContext* muxer = nullptr;
    if (const int status = avformat_alloc_output_context2(&muxer, nullptr, "caf", nullptr);
        status < 0) {
        return WriterFailure(WriterError{"avformat_alloc_output_context2", status});
    }
    // From here on an early return frees the context through muxer_ when the half-built writer is
    // destroyed; open_ is still false, so its close() does nothing.
    writer->muxer_ = {muxer, avformat_free_context};
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    if (!stream) return WriterFailure(WriterError::posix("avformat_new_stream", ENOMEM));
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_S16LE;
    parameters->format = AV_SAMPLE_FMT_S16;
    parameters->sample_rate = fileRate;
    av_channel_layout_default(&parameters->ch_layout, channels);
    parameters->bits_per_coded_sample = 16;
    // Bytes per frame and bits per second of S16 PCM; e.g. stereo at 48000 Hz: block_align 4,
    // bit_rate 1,536,000.
    parameters->block_align = 2 * channels;
    parameters->bit_rate = static_cast<std::int64_t>(fileRate) * 16 * channels;
    // One tick per file frame, so packet timestamps are simply produced_.
    stream->time_base = AVRational{1, fileRate};

    auto resampler = Resampler::create(channels, sourceRate, AV_SAMPLE_FMT_S16, fileRate);
    if (!resampler) return WriterFailure(resampler.error());
    writer->resampler_ = std::make_unique<Resampler>(std::move(resampler).value());
    // Room for the most output one full chunk can yield; buffer_ holds that many frames x 2 bytes
    // x channels.
    writer->bufferFrames_ = writer->resampler_->maxOutput(chunkFrames);
    writer->buffer_.resize(static_cast<std::size_t>(writer->bufferFrames_) * 2 * channels);
    writer->packet_ = {av_packet_alloc(), freePacket};
    if (!writer->packet_) return WriterFailure(WriterError::posix("av_packet_alloc", ENOMEM));

    writer->io_ = SinkIoContext::create(std::move(sink).value());
    if (!writer->io_) return WriterFailure(WriterError::posix("avio_alloc_context", ENOMEM));
    muxer->pb = writer->io_->context();
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Hand the sink whole buffers, not every chunk (libavformat would flush a custom
    // context after each packet).
    muxer->flush_packets = 0;
    if (const int status = avformat_write_header(muxer, nullptr); status < 0) {
        return WriterFailure(WriterError{"avformat_write_header", status});
    }
    // Set only after the header succeeded; close() acts only on writers that reached this point.
    writer->open_ = true;
    return writer;
}

TrackWriter::~TrackWriter() {
    (void)close();
}

std::optional<WriterFailure> TrackWriter::write(const float* samples, std::int64_t sampleCount) {
    if (!open_ || sampleCount <= 0) return std::nullopt;
    // Integer division drops a trailing partial frame: 5 samples in stereo make 2 frames.
    std::int64_t frames = sampleCount / channels_;
    while (frames > 0) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(frames, chunkFrames));
        // The rounded file-frame position after this chunk; e.g. 44100 to 48000 Hz after 8192
        // source frames: 48000 x 8192 / 44100 = 8916.46, so at most 8916 file frames in all.
        const std::int64_t limit =
            std::llround(fileSampleRate_ * static_cast<double>(sourceFramesWritten_ + chunk) /
                         sourceSampleRate_);
        // A failing chunk is not counted, but earlier chunks of the same call stay counted.
        if (auto failure = convert(samples, chunk, limit)) return failure;
        sourceFramesWritten_ += chunk;
        samples += static_cast<std::ptrdiff_t>(chunk) * channels_;
        frames -= chunk;
    }
    return std::nullopt;
}

// Converts one chunk and writes what comes out, never passing `fileFrameLimit` frames in all;
// output beyond it stays in the resampler.
std::optional<WriterFailure> TrackWriter::convert(const float* samples, int frames,
                                                  std::int64_t fileFrameLimit) {
    std::uint8_t* output[1] = {buffer_.data()};
    // Frames still allowed before the limit, at most a buffer's worth; it is re-read after each
    // write because writeConverted advances produced_.
    auto capacity = [&] {
        return static_cast<int>(
            std::clamp<std::int64_t>(fileFrameLimit - produced_, 0, bufferFrames_));
    };
    auto converted = resampler_->convert(output, capacity(), samples, frames);
    if (!converted) return WriterFailure(converted.error());
    if (auto failure = writeConverted(*converted)) return failure;
    // Pulls output the resampler still holds while the limit allows; a result shorter than the
    // room asked for ends the loop.
    for (int room = capacity(); room > 0; room = capacity()) {
        auto more = resampler_->pending(output, room);
        if (!more) return WriterFailure(more.error());
        if (auto failure = writeConverted(*more)) return failure;
        if (*more < room) break;
    }
    return std::nullopt;
}

std::optional<WriterFailure> TrackWriter::writeConverted(int frames) {
    if (frames <= 0) return std::nullopt;
    AVPacket* packet = packet_.get();
    av_packet_unref(packet);
    // The packet borrows the buffer: av_write_frame does not take ownership of its packet.
    packet->data = buffer_.data();
    packet->size = frames * 2 * channels_;
    packet->pts = produced_;
    packet->dts = produced_;
    packet->duration = frames;
    packet->stream_index = 0;
    const int status = av_write_frame(muxer_.get(), packet);
    // The packet stops pointing at buffer_ before it is unreffed or freed later.
    packet->data = nullptr;
    packet->size = 0;
    if (status < 0) return WriterFailure(WriterError{"av_write_frame", status});
    // Advanced only after a successful write, so timestamps stay contiguous and a failed packet is
    // not counted.
    produced_ += frames;
    return std::nullopt;
}

std::optional<WriterFailure> TrackWriter::close() {
    if (!open_) return std::nullopt;
    // Cleared first, so a second close() or the destructor does nothing even when finishing fails.
    open_ = false;
    std::optional<WriterFailure> failure = finishFile();
    // The muxer goes before the I/O context it writes to.
    muxer_.reset();
    io_.reset();
    resampler_.reset();
    packet_.reset();
    buffer_ = {};
    return failure;
}

std::optional<WriterFailure> TrackWriter::finishFile() {
    // The file ends with exactly fileFramesEstimate() frames: the resampler's held-back frames
    // come first, then silence if it came out short.
    const std::int64_t target = fileFramesEstimate();
    std::uint8_t* output[1] = {buffer_.data()};
    for (;;) {
        const auto room =
            static_cast<int>(std::clamp<std::int64_t>(target - produced_, 0, bufferFrames_));
        // Once the target is reached, frames still held by the resampler are left out of the file.
        if (room == 0) break;
        auto drained = resampler_->drain(output, room);
        if (!drained) return WriterFailure(drained.error());
        // An empty drain means the resampler holds nothing more; any remaining shortfall is filled
        // with silence below.
        if (*drained == 0) break;
        if (auto failure = writeConverted(*drained)) return failure;
    }
    while (produced_ < target) {
        const auto count =
            static_cast<int>(std::min<std::int64_t>(target - produced_, bufferFrames_));
        std::memset(buffer_.data(), 0, static_cast<std::size_t>(count) * 2 * channels_);
        if (auto failure = writeConverted(count)) return failure;
    }
    if (const int status = av_write_trailer(muxer_.get()); status < 0) {
        return WriterFailure(WriterError{"av_write_trailer", status});
    }
    // A sink error recorded in the I/O context is reported even when av_write_trailer itself
    // returned success.
    if (muxer_->pb->error < 0)
        return WriterFailure(WriterError{"av_write_trailer", muxer_->pb->error});
    // The sink is finished only after the trailer, so it covers every byte of the file.
    if (auto error = io_->sink().finish()) return WriterFailure(std::move(*error));
    return std::nullopt;
}

std::int64_t TrackWriter::durationMs() const {
    // E.g. 44100 frames at 44100 Hz give 1000 ms.
    return std::llround(static_cast<double>(sourceFramesWritten_) / sourceSampleRate_ * 1000.0);
}

std::int64_t TrackWriter::fileFramesEstimate() const {
    return std::llround(fileSampleRate_ * static_cast<double>(sourceFramesWritten_) /
                        sourceSampleRate_);
}

}  // namespace quorel
