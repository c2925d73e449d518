#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/recording/audio_format.h"
#include "core/util/expected.h"
#include "media/file_sink.h"
#include "media/posix_file_sink.h"
#include "media/writer_failure.h"

struct AVFormatContext;
struct AVPacket;

namespace quorel {

class Resampler;
class SinkIoContext;

// The single-file variant of the track writers: one uncompressed file, no segments. The file is
// a CAF file (FFmpeg's "caf" muxer) of signed 16-bit little-endian PCM, interleaved, at
// fileSampleRate, as AudioFormat::pcm16 describes it; the input is interleaved 32-bit float at
// sourceSampleRate, converted by libswresample. The file is written in place (no temporary
// name) and flushed with fsync when closed.
//
// Not thread-safe; blocking I/O on the caller's thread.
class TrackWriter {
  public:
    // Creates (or truncates) the file and writes its header. Failures: "sample rate (R Hz)" when a
    // rate is not a positive whole number of hertz, "channel count (N)" outside 1...8 (EINVAL);
    // "open" (errno of creating the file), "avformat_alloc_output_context2",
    // "avformat_new_stream", "swr_alloc_set_opts2", "swr_init", "avio_alloc_context",
    // "avformat_write_header".
    static Expected<std::unique_ptr<TrackWriter>, WriterFailure> create(
        const std::filesystem::path& path, int channels, double sourceSampleRate,
        double fileSampleRate, FileSink::Opener openFile = PosixFileSink::opener());

    // Closes the file, ignoring errors.
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Appends interleaved samples; a trailing partial frame is dropped. Ignored after close() or
    // for sampleCount <= 0. Failures: "swr_convert", "av_write_frame" (the frames of a failed
    // call are not counted).
    std::optional<WriterFailure> write(const float* samples, std::int64_t sampleCount);
    // Ends the file, which then holds exactly fileFramesEstimate() frames: "swr_convert",
    // "av_write_frame", "av_write_trailer", then StoreError "fsync"/"close". Only the first call
    // does anything.
    std::optional<WriterFailure> close();

    const std::filesystem::path& path() const { return path_; }
    int channels() const { return channels_; }
    double sourceSampleRate() const { return sourceSampleRate_; }
    double fileSampleRate() const { return fileSampleRate_; }
    std::int64_t sourceFramesWritten() const { return sourceFramesWritten_; }
    // AudioFormat::pcm16(fileSampleRate, channels).
    AudioFormat format() const { return AudioFormat::pcm16(fileSampleRate_, channels_); }
    // round(sourceFramesWritten / sourceSampleRate x 1000).
    std::int64_t durationMs() const;
    // round(fileSampleRate x sourceFramesWritten / sourceSampleRate).
    std::int64_t fileFramesEstimate() const;

  private:
    TrackWriter() = default;
    std::optional<WriterFailure> finishFile();
    std::optional<WriterFailure> writeConverted(int frames);
    std::optional<WriterFailure> convert(const float* samples, int frames,
                                         std::int64_t fileFrameLimit);

    std::filesystem::path path_;
    int channels_ = 1;
    double sourceSampleRate_ = 0;
    double fileSampleRate_ = 0;
    std::int64_t sourceFramesWritten_ = 0;

    // The open file; released by close(). The I/O context is declared first so that it outlives
    // the muxer writing to it.
    bool open_ = false;
    std::unique_ptr<SinkIoContext> io_;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> muxer_{nullptr, nullptr};
    std::unique_ptr<Resampler> resampler_;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet_{nullptr, nullptr};
    std::vector<std::uint8_t> buffer_;  // converted 16-bit frames of one chunk
    int bufferFrames_ = 0;
    std::int64_t produced_ = 0;  // file-rate frames written
};

}  // namespace quorel
