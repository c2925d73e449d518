/*
 * Rebuilds a segment file from its journal. salvage() reads the whole ".part" file and lets
 * JournalScan find how many leading bytes form complete fragments. It passes only that prefix to
 * remux(), which demuxes it from memory through MemoryInput and moves every packet's timestamps
 * back by the priming frames. remux() then muxes the packets into an "ipod" m4a held in a
 * MemoryFileSink and reports the frame count. The bytes are written to the target with
 * AtomicFile::write, and salvager() wraps all this as a ManifestStore::Salvager that returns a
 * bool.
 */
#include "media/segment_salvage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/storage/atomic_file.h"
#include "core/util/file_bytes.h"
#include "media/ffmpeg_ptr.h"
#include "media/journal_scan.h"
#include "media/memory_file_sink.h"
#include "media/sink_io_context.h"

namespace quorel {
namespace {

constexpr int readBufferSize = 32 * 1024;

// The complete part of the journal, read by the demuxer from memory: it never sees a cut box.
struct MemoryInput {
    std::string_view bytes;
    std::size_t position = 0;

    // Copies up to `size` bytes from the current position and advances it; a negative size counts
    // as zero. Once every byte has been handed out, it returns AVERROR_EOF.
    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<MemoryInput*>(opaque);
        const std::size_t left = self->bytes.size() - self->position;
        if (left == 0) return AVERROR_EOF;
        const auto count = std::min(left, static_cast<std::size_t>(std::max(size, 0)));
        std::memcpy(buffer, self->bytes.data() + self->position, count);
        self->position += count;
        return static_cast<int>(count);
    }

    // AVSEEK_FORCE is masked off, and AVSEEK_SIZE reports the length without moving. A target
    // outside 0..size gives EINVAL; a seek to exactly the end is allowed, and the next read then
    // returns EOF.
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<MemoryInput*>(opaque);
        const auto size = static_cast<std::int64_t>(self->bytes.size());
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return size;
        std::int64_t target = offset;
        if (whence == SEEK_CUR) target += static_cast<std::int64_t>(self->position);
        if (whence == SEEK_END) target += size;
        if (target < 0 || target > size) return AVERROR(EINVAL);
        self->position = static_cast<std::size_t>(target);
        return target;
    }
};

// avio_context_free does not free the buffer, and FFmpeg may replace the buffer during use, so it
// is freed through the context's current buffer field.
void freeIoContext(AVIOContext** context) {
    if (*context) av_freep(&(*context)->buffer);
    avio_context_free(context);
}

// Remuxes the journal's packets into a regular m4a in memory.
Expected<std::string, WriterError> remux(std::string_view complete, std::int64_t& frames) {
    MemoryInput input{complete};
    // The buffer comes from av_malloc because FFmpeg may reallocate it. It is freed by hand only
    // if avio_alloc_context fails; after that, freeIoContext owns it.
    auto* buffer = static_cast<unsigned char*>(av_malloc(readBufferSize));
    if (!buffer) return WriterError::posix("avio_alloc_context", ENOMEM);
    FfmpegPtr<AVIOContext, freeIoContext> io(avio_alloc_context(
        buffer, readBufferSize, 0, &input, MemoryInput::read, nullptr, MemoryInput::seek));
    if (!io) {
        av_free(buffer);
        return WriterError::posix("avio_alloc_context", ENOMEM);
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return WriterError::posix("avformat_open_input", ENOMEM);
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (const int status = avformat_open_input(&raw, nullptr, nullptr, nullptr); status < 0) {
        return WriterError{"avformat_open_input", status};  // raw is freed on failure
    }
    // Declared after `io`, this guard closes the demuxer before the I/O context it reads through
    // is freed, and it does so on every return after a successful open.
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> demuxer(
        &raw, avformat_close_input);
    if (const int status = avformat_find_stream_info(raw, nullptr); status < 0) {
        return WriterError{"avformat_find_stream_info", status};
    }
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return WriterError{"av_find_best_stream", index};
    const AVStream* source = raw->streams[index];
    const int rate = source->codecpar->sample_rate;
    if (rate <= 0) return WriterError{"av_find_best_stream", AVERROR_INVALIDDATA};

    auto sink = std::make_unique<MemoryFileSink>();
    MemoryFileSink* file = sink.get();
    auto output = SinkIoContext::create(std::move(sink));
    if (!output) return WriterError::posix("avio_alloc_context", ENOMEM);
    AVFormatContext* muxerRaw = nullptr;
    if (const int status = avformat_alloc_output_context2(&muxerRaw, nullptr, "ipod", nullptr);
        status < 0) {
        return WriterError{"avformat_alloc_output_context2", status};
    }
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> muxer(muxerRaw,
                                                                             avformat_free_context);
    AVStream* stream = avformat_new_stream(muxerRaw, nullptr);
    if (!stream) return WriterError::posix("avformat_new_stream", ENOMEM);
    if (const int status = avcodec_parameters_copy(stream->codecpar, source->codecpar);
        status < 0) {
        return WriterError{"avcodec_parameters_copy", status};
    }
    // The codec tag is cleared so that the ipod muxer picks the tag for its own format instead of
    // keeping the demuxer's.
    stream->codecpar->codec_tag = 0;
    // The muxer may change this time base in avformat_write_header, which is why the timestamps
    // below are rescaled to stream->time_base afterwards.
    stream->time_base = AVRational{1, rate};
    muxerRaw->pb = output->context();
    muxerRaw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", rate, 0);
    const int written = avformat_write_header(muxerRaw, &options);
    av_dict_free(&options);
    if (written < 0) return WriterError{"avformat_write_header", written};

    FfmpegPtr<AVPacket, av_packet_free> packet(av_packet_alloc());
    if (!packet) return WriterError::posix("av_packet_alloc", ENOMEM);
    std::int64_t end = 0;  // file frames up to the end of the last packet, priming included
    for (;;) {
        const int status = av_read_frame(raw, packet.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) return WriterError{"av_read_frame", status};
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_rescale_ts(packet.get(), source->time_base, AVRational{1, rate});
        // The journal's timestamps count the priming as audio. After the shift, the priming packet
        // at 0 starts at -1024 and the first real audio packet, at 1024, starts at 0.
        packet->pts -= SegmentSalvage::primingFrames;
        packet->dts -= SegmentSalvage::primingFrames;
        packet->stream_index = stream->index;
        packet->pos = -1;
        // end is kept in the journal's unshifted frames. Packets at 0, 1024 and 2048 of 1024
        // frames each give end 3072, and frames at the end is 3072 - 1024 = 2048.
        end = std::max(end, packet->pts + SegmentSalvage::primingFrames + packet->duration);
        packet->pts = av_rescale_q(packet->pts, AVRational{1, rate}, stream->time_base);
        packet->dts = av_rescale_q(packet->dts, AVRational{1, rate}, stream->time_base);
        packet->duration = av_rescale_q(packet->duration, AVRational{1, rate}, stream->time_base);
        const int muxed = av_write_frame(muxerRaw, packet.get());
        av_packet_unref(packet.get());
        if (muxed < 0) return WriterError{"av_write_frame", muxed};
    }
    // If nothing lies beyond the priming, there is no audio to publish; this reports the same
    // ENODATA as a journal without any complete fragment.
    if (end <= SegmentSalvage::primingFrames)
        return WriterError::posix("complete fragment", ENODATA);
    if (const int status = av_write_trailer(muxerRaw); status < 0) {
        return WriterError{"av_write_trailer", status};
    }
    // The trailer's own status can be fine while a write to the memory sink failed, so the I/O
    // context's error is checked as well.
    if (muxerRaw->pb->error < 0) return WriterError{"av_write_trailer", muxerRaw->pb->error};
    // `frames` is set only on success.
    frames = end - SegmentSalvage::primingFrames;
    return file->takeBytes();
}

}  // namespace

Expected<SegmentSalvage::Result, WriterFailure> SegmentSalvage::salvage(
    const std::filesystem::path& journal, const std::filesystem::path& target) {
    const auto bytes = FileBytes::read(journal);
    if (!bytes) return WriterFailure(WriterError::posix(bytes.error().step, bytes.error().code));
    const std::string_view all(*bytes);
    const JournalScan scan = JournalScan::of(all);
    // Without a complete fragment, remux is never called and the target is left untouched.
    if (scan.fragments == 0) {
        return WriterFailure(WriterError::posix("complete fragment", ENODATA));
    }
    Result result;
    result.fragments = scan.fragments;
    // Only the complete prefix is passed on, so the demuxer never meets the cut box a crash in the
    // middle of a fragment leaves at the tail.
    auto file = remux(all.substr(0, scan.completeLength), result.frames);
    if (!file) return WriterFailure(file.error());
    if (auto error = AtomicFile::write(file.value(), target)) {
        return WriterFailure(std::move(*error));
    }
    return result;
}

ManifestStore::Salvager SegmentSalvage::salvager() {
    return [](const std::filesystem::path& part, const std::filesystem::path& finished) {
        // The failure's details are dropped; crash repair learns only whether the file was
        // written.
        return salvage(part, finished).ok();
    };
}

}  // namespace quorel
