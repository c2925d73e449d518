/*
 * Splits one track's audio into numbered segment files. create() checks the rates, the segment
 * length and the counts, then creates the track folder. write() cuts incoming interleaved samples
 * at segmentSourceFrames_ boundaries; it opens a SegmentEncoder, with its ".part" journal, when a
 * segment starts and finishes that segment when it is full. finishSegment() completes the encoder
 * with a file-frame count derived from the source positions, writes the m4a durably, removes the
 * journal, syncs the folder and queues a Segment for takeFinished(). A failure abandons the
 * current segment but keeps the source position, so the next write opens a new file under the same
 * sequence number.
 */
#include "media/segmented_track_writer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>

#include "core/storage/atomic_file.h"
#include "core/storage/private_files.h"
#include "core/util/file_bytes.h"
#include "core/util/sha256.h"
#include "media/decimal_text.h"
#include "media/ffmpeg_ptr.h"
#include "media/segment_encoder.h"

namespace quorel {
namespace {

constexpr int maxChannels = 8;  // what the AAC encoder supports
// Bounds the silence buffer to 8192 frames times the channel count, however long the gap is.
constexpr int silenceChunkFrames = 8192;

// A rate FFmpeg takes: a whole, positive number of hertz that fits an int.
bool isWholeRate(double rate) {
    // 44100.0 passes; 44100.5 fails the floor test, 0.5 fails the lower bound, and NaN fails every
    // comparison.
    return rate >= 1 && rate <= INT_MAX && std::floor(rate) == rate;
}

}  // namespace

Expected<std::unique_ptr<SegmentedTrackWriter>, WriterFailure> SegmentedTrackWriter::create(
    const std::filesystem::path& recordingFolder, Track::Kind kind, int channels,
    double sourceSampleRate, double fileSampleRate, double segmentSeconds, int bitrate,
    int firstSequence, std::int64_t startSourceFrame, FileSink::Opener openFile) {
    // The rounding of the segment length must happen on a finite value that fits 64 bits.
    const double segmentFrames = sourceSampleRate * segmentSeconds;
    // 48000 Hz times 10 s gives 480000 frames. 0.00001 s at 48000 Hz gives 0.48, which rounds to 0
    // and is rejected, and negative lengths are rejected the same way. The 2^62 bound keeps
    // llround in range.
    const bool validLength = std::isfinite(sourceSampleRate) && sourceSampleRate > 0 &&
                             std::isfinite(fileSampleRate) && fileSampleRate > 0 &&
                             std::isfinite(segmentSeconds) && std::isfinite(segmentFrames) &&
                             segmentFrames < 0x1p62 && std::llround(segmentFrames) > 0;
    if (!validLength) {
        return WriterFailure(WriterError::invalidArgument("segment length (" +
                                                          decimalText(segmentSeconds) + " s at " +
                                                          decimalText(sourceSampleRate) + " Hz)"));
    }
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
    if (bitrate < 1) {
        return WriterFailure(
            WriterError::invalidArgument("bit rate (" + std::to_string(bitrate) + ")"));
    }
    if (firstSequence < 0) {
        return WriterFailure(
            WriterError::invalidArgument("first sequence (" + std::to_string(firstSequence) + ")"));
    }
    if (startSourceFrame < 0) {
        return WriterFailure(WriterError::invalidArgument("start source frame (" +
                                                          std::to_string(startSourceFrame) + ")"));
    }

    std::unique_ptr<SegmentedTrackWriter> writer(new SegmentedTrackWriter());
    writer->kind_ = kind;
    writer->folder_ = recordingFolder / std::string(Track::toString(kind));
    writer->channels_ = channels;
    writer->sourceSampleRate_ = sourceSampleRate;
    writer->fileSampleRate_ = fileSampleRate;
    writer->bitrate_ = bitrate;
    writer->segmentSourceFrames_ = std::llround(segmentFrames);
    writer->sequence_ = firstSequence;
    // Starting the counters at startSourceFrame makes the first segment's startFrame
    // fileFrameAt(startSourceFrame), so the track's timeline continues from there.
    writer->sourceFramesWritten_ = startSourceFrame;
    writer->segmentStartSource_ = startSourceFrame;
    writer->openFile_ = openFile ? std::move(openFile) : PosixFileSink::opener();

    const std::error_code error = PrivateFiles::createFolders(writer->folder_);
    if (error) return WriterFailure(WriterError::posix("mkdir", error.value()));
    return writer;
}

// Errors from finishing the last segment are lost here; close() is the way to see them.
SegmentedTrackWriter::~SegmentedTrackWriter() {
    (void)finishSegment();
}

std::optional<WriterFailure> SegmentedTrackWriter::write(const float* samples,
                                                         std::int64_t sampleCount) {
    if (sampleCount < 1) return std::nullopt;
    if (sampleCount % channels_ != 0) {
        return WriterFailure(WriterError::invalidArgument(
            "sample count " + std::to_string(sampleCount) + " not a multiple of " +
            std::to_string(channels_) + " channels"));
    }
    std::int64_t framesLeft = sampleCount / channels_;
    for (;;) {
        if (!encoder_) {
            if (auto failure = openSegment()) return failure;
        }
        // With 480000-frame segments starting at 0, 470000 frames written and 20000 arriving, room
        // is 10000. Those 10000 frames fill this segment, it is finished, and the next pass puts
        // the other 10000 into a new one.
        const std::int64_t room = segmentStartSource_ + segmentSourceFrames_ - sourceFramesWritten_;
        const std::int64_t frames = std::min(room, framesLeft);
        // The limit is a difference of rounded absolute positions, so the file frames of
        // consecutive segments add up to exactly fileFrameAt of the total, with no drift from
        // rounding each segment separately.
        const std::int64_t fileFrameLimit =
            fileFrameAt(sourceFramesWritten_ + frames) - fileFrameAt(segmentStartSource_);
        if (auto error = encoder_->write(samples, frames, fileFrameLimit)) {
            // After a failed write the encoder's file is unusable, so the segment is dropped.
            abandonSegment();
            return WriterFailure(std::move(*error));
        }
        sourceFramesWritten_ += frames;
        samples += frames * channels_;
        if (sourceFramesWritten_ - segmentStartSource_ >= segmentSourceFrames_) {
            if (auto failure = finishSegment()) return failure;
        }
        // room is never zero here, because a finished or abandoned segment resets
        // segmentStartSource_ to the current position; each pass therefore consumes at least one
        // frame.
        if (frames >= framesLeft) return std::nullopt;
        framesLeft -= frames;
    }
}

std::optional<WriterFailure> SegmentedTrackWriter::writeSilence(std::int64_t frames) {
    if (frames <= 0) return std::nullopt;
    // The zeroed buffer is allocated once, on first use, and then reused.
    if (silence_.empty())
        silence_.assign(static_cast<std::size_t>(silenceChunkFrames) * channels_, 0.0f);
    while (frames > 0) {
        const std::int64_t chunk = std::min<std::int64_t>(frames, silenceChunkFrames);
        // Silence goes through write(), so it is split across segments and counted on the timeline
        // like any other audio.
        if (auto failure = write(silence_.data(), chunk * channels_)) return failure;
        frames -= chunk;
    }
    return std::nullopt;
}

std::vector<Segment> SegmentedTrackWriter::takeFinished() {
    std::vector<Segment> taken;
    taken.swap(finished_);
    return taken;
}

std::optional<WriterFailure> SegmentedTrackWriter::close() {
    return finishSegment();
}

std::int64_t SegmentedTrackWriter::durationMs() const {
    // The duration is counted from source frame 0, including startSourceFrame: 96000 frames at
    // 48000 Hz give 2000 ms.
    return std::llround(static_cast<double>(sourceFramesWritten_) / sourceSampleRate_ * 1000.0);
}

std::int64_t SegmentedTrackWriter::fileFramesEstimate() const {
    return fileFrameAt(sourceFramesWritten_);
}

std::int64_t SegmentedTrackWriter::fileFrameAt(std::int64_t sourceFrame) const {
    // One source frame at 48000 Hz is llround(0.91875) = 1 file frame at 44100 Hz, but
    // llround(0.333) = 0 at 16000 Hz.
    return std::llround(fileSampleRate_ * static_cast<double>(sourceFrame) / sourceSampleRate_);
}

std::filesystem::path SegmentedTrackWriter::partPath() const {
    return folder_ / (fileName(sequence_) + ".part");
}

std::optional<WriterFailure> SegmentedTrackWriter::openSegment() {
    auto sink = openFile_(partPath());
    if (!sink) return WriterFailure(WriterError::posix("open", sink.error()));
    // create() has checked that both rates are whole numbers within int range, so these casts are
    // exact.
    const SegmentEncoder::Settings settings{channels_, static_cast<int>(sourceSampleRate_),
                                            static_cast<int>(fileSampleRate_), bitrate_};
    const auto fragmentFrames = std::llround(fileSampleRate_ * journalFragmentSeconds);
    auto encoder = SegmentEncoder::open(std::move(sink).value(), settings,
                                        (folder_ / fileName(sequence_)).string(), fragmentFrames);
    if (!encoder) return WriterFailure(encoder.error());
    encoder_ = std::move(encoder).value();
    // The journal's name must survive a power cut as well as its fragments.
    if (auto error = AtomicFile::syncFolder(folder_)) {
        abandonSegment();
        return WriterFailure(std::move(*error));
    }
    return std::nullopt;
}

void SegmentedTrackWriter::abandonSegment() {
    encoder_.reset();
    // sequence_ stays as it is, and the source position moves past the audio given to the dropped
    // segment, so the next segment starts at the current position on the timeline.
    segmentStartSource_ = sourceFramesWritten_;
}

std::optional<WriterFailure> SegmentedTrackWriter::finishSegment() {
    if (!encoder_) return std::nullopt;
    const std::int64_t startFrame = fileFrameAt(segmentStartSource_);
    const std::int64_t endFrame = fileFrameAt(sourceFramesWritten_);
    if (endFrame == startFrame) {
        // A few source frames that round to no file frame (a last segment of one frame when the
        // file rate is lower): an m4a without samples has no audio track at all, so nothing is
        // published and the timeline, which counts file frames, loses nothing. The ".part" file
        // goes too; should that fail, crash repair reports it as unfinished.
        encoder_.reset();
        ::unlink(partPath().c_str());
        segmentStartSource_ = sourceFramesWritten_;
        return std::nullopt;
    }
    // The encoder cuts or pads its output to exactly this count, so the published frames match the
    // ones the timeline gives the segment.
    if (auto failure = encoder_->finish(endFrame - startFrame)) {
        abandonSegment();
        return failure;
    }
    const std::string bytes = encoder_->takeFileBytes();
    encoder_.reset();  // closes the journal

    // The finished file goes to disk whole under a temporary name and replaces the journal only
    // once it is durable: until the rename, the journal holds the segment's audio.
    const std::filesystem::path final = folder_ / fileName(sequence_);
    if (auto failure = writeDurably(bytes, final)) {
        abandonSegment();
        return failure;
    }
    ::unlink(partPath().c_str());
    // This sync makes both the rename and the journal's removal durable before the segment is
    // reported as finished.
    if (auto error = AtomicFile::syncFolder(folder_)) {
        abandonSegment();
        return WriterFailure(std::move(*error));
    }
    // The size and hash are taken from the bytes in memory, which are the bytes just written.
    const FileHash digest{static_cast<std::int64_t>(bytes.size()), Sha256::hex(bytes)};

    Segment segment;
    segment.sequence = sequence_;
    segment.file = std::string(Track::toString(kind_)) + "/" + fileName(sequence_);
    segment.startFrame = startFrame;
    segment.frames = endFrame - startFrame;
    segment.startMs =
        std::llround(static_cast<double>(segmentStartSource_) / sourceSampleRate_ * 1000.0);
    segment.durationMs =
        std::llround(static_cast<double>(sourceFramesWritten_ - segmentStartSource_) /
                     sourceSampleRate_ * 1000.0);
    segment.byteSize = digest.byteSize;
    segment.sha256 = digest.sha256;
    finished_.push_back(std::move(segment));
    // The sequence advances only when a segment is published; abandoned segments and segments with
    // no file frames keep their number.
    sequence_ += 1;
    segmentStartSource_ = sourceFramesWritten_;
    return std::nullopt;
}

std::optional<WriterFailure> SegmentedTrackWriter::writeDurably(
    const std::string& bytes, const std::filesystem::path& final) const {
    const std::filesystem::path temporary = AtomicFile::temporaryPath(final);
    auto sink = openFile_(temporary);
    if (!sink) return WriterFailure(WriterError::posix("open", sink.error()));
    const int written =
        sink.value()->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::optional<StoreError> failure;
    // A nonzero result from the sink's write is its error code.
    if (written != 0) failure = StoreError{"write", written};
    // The first failure wins: finish()'s error counts only if the write did not already fail.
    if (auto finished = sink.value()->finish(); finished && !failure) failure = finished;
    if (!failure) {
        int renamed;
        // An interrupted rename is retried; any other error is reported.
        do {
            renamed = ::rename(temporary.c_str(), final.c_str());
        } while (renamed != 0 && errno == EINTR);
        if (renamed == 0) return std::nullopt;
        // errno still holds the failed rename's error here, because nothing runs between the
        // rename and this line.
        failure = StoreError{"rename segment", errno};
    }
    ::unlink(temporary.c_str());
    return WriterFailure(std::move(*failure));
}

std::string SegmentedTrackWriter::fileName(int sequence) {
    char name[32];
    // Sequence 7 gives "000007.m4a". Numbers of more than six digits simply get wider, and 32
    // bytes hold any int.
    std::snprintf(name, sizeof name, "%06d.m4a", sequence);
    return name;
}

Expected<std::int64_t, WriterError> SegmentedTrackWriter::frameCount(
    const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    if (const int status = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); status < 0) {
        return WriterError{"avformat_open_input", status};
    }
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> input(
        &raw, avformat_close_input);
    if (const int status = avformat_find_stream_info(raw, nullptr); status < 0) {
        return WriterError{"avformat_find_stream_info", status};
    }
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return WriterError{"av_find_best_stream", index};
    const AVStream* stream = raw->streams[index];
    const int rate = stream->codecpar->sample_rate;
    // A missing or negative duration, or a bad sample rate, is reported as ENODATA rather than
    // guessed.
    if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0 || rate <= 0) {
        return WriterError::posix("stream duration", ENODATA);
    }
    // The container's figure, not the decoded sample count. The edit list (written with the
    // sample rate as movie time scale) states the exact number of frames the writer fed the
    // encoder: measured on writer files, 1, 1000, 1024, 1025, 20993, 47999, 100000 frames gave
    // exactly those durations. Decoding gives the priming-trimmed audio plus the encoder's
    // padding of its last 1024-frame packet, which FFmpeg 5.1 does not trim: 1024, 1024, 1024,
    // 2048, 21504, 48128, 100352, i.e. the count rounded up to a whole packet.
    return av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
}

Expected<SegmentedTrackWriter::FileHash, WriterError> SegmentedTrackWriter::hash(
    const std::filesystem::path& path) {
    // The whole file is read into memory and then hashed.
    const auto bytes = FileBytes::read(path);
    if (!bytes) return WriterError::posix(bytes.error().step, bytes.error().code);
    return FileHash{static_cast<std::int64_t>(bytes->size()), Sha256::hex(*bytes)};
}

ManifestStore::FrameCounter SegmentedTrackWriter::frameCounter() {
    return [](const std::filesystem::path& path) -> std::optional<std::int64_t> {
        auto frames = frameCount(path);
        // Every error becomes an empty result; crash repair gets no details.
        if (!frames) return std::nullopt;
        return frames.value();
    };
}

}  // namespace quorel
