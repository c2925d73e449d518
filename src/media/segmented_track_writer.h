#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/recording/audio_format.h"
#include "core/recording/segment.h"
#include "core/recording/track.h"
#include "core/storage/manifest_store.h"
#include "core/util/expected.h"
#include "media/file_sink.h"
#include "media/posix_file_sink.h"
#include "media/writer_error.h"
#include "media/writer_failure.h"

namespace quorel {

class SegmentEncoder;

// Cuts one track's audio into fixed-length segments of source audio, each encoded as its own
// AAC-LC file in an m4a container (FFmpeg: native "aac" encoder, "ipod" muxer, libswresample for
// the interleaved float input and the source-to-file rate conversion).
//
// While a segment is written its encoded audio goes to "<folder>/NNNNNN.m4a.part", a journal in
// fragmented MP4 flushed to stable storage every journalFragmentSeconds of audio (SegmentJournal),
// so crash repair can recover all but the last second of it (SegmentSalvage). The segment file
// itself, a regular m4a with its index at the end, is built in memory; when it is complete it is
// written to a temporary name, flushed (fsync), renamed to "NNNNNN.m4a", the journal deleted, the
// folder flushed, and only then is it handed out with its size and hash as a Segment by
// takeFinished(). A segment file is created only when audio arrives for it: close() right after a
// boundary, or on a track that never got audio, creates no file.
//
// Segment boundaries are counted in source frames. A segment's Segment.frames is the difference
// of the rounded file-frame positions of its ends, so segments tile exactly, and its file holds
// exactly that many frames of audio (see SegmentEncoder::finish). A segment of so few source
// frames that it rounds to no file frame (only possible when the file rate is lower) publishes
// no file; the timeline loses nothing by it.
//
// Each segment gets its own resampler and encoder, fed only with that segment's source frames:
// at the segment's end the resampler's delay (the filter's last few dozen frames) is drained into
// that same file, cut at or padded with silence up to the segment's frame count, and the next
// segment starts a fresh resampler at its first source frame. No audio crosses a boundary, and
// none is lost or repeated there.
//
// Failures are returned as values. A failure while writing or finishing a segment abandons it:
// its audio is not published, its ".part" file stays on disk for crash repair to report, and the
// next write starts the same sequence number again from the current position (so the lost audio
// shows as a gap between the published segments' frame ranges rather than as a file that is
// shorter than its record).
//
// Not thread-safe. Blocking I/O and encoding run on the caller's thread: call it from a writer
// thread, never from the real-time audio thread.
class SegmentedTrackWriter {
  public:
    static constexpr double defaultSegmentSeconds = 30.0;
    static constexpr int defaultBitrate = 96000;
    // Audio collected in a ".part" journal before it is flushed to stable storage.
    static constexpr double journalFragmentSeconds = 1.0;

    struct FileHash {
        std::int64_t byteSize = 0;
        std::string sha256;  // 64 lower-case hexadecimal digits
        bool operator==(const FileHash&) const = default;
    };

    // Checks the arguments and creates recordingFolder/<kind> with intermediate folders; opens
    // no file. Failures (EINVAL unless noted):
    // - "segment length (S s at R Hz)" when a rate is not a positive finite number or the
    //   segment is not at least one source frame (S the segment seconds, R the source rate,
    //   both with a fractional part: "segment length (30.0 s at 0.0 Hz)");
    // - "sample rate (R Hz)" when a rate is not a whole number of hertz that FFmpeg accepts;
    // - "channel count (N)" outside 1...8, "bit rate (B)" not positive,
    //   "first sequence (N)" and "start source frame (N)" negative;
    // - "mkdir" with the errno of the folder's creation.
    static Expected<std::unique_ptr<SegmentedTrackWriter>, WriterFailure> create(
        const std::filesystem::path& recordingFolder, Track::Kind kind, int channels,
        double sourceSampleRate, double fileSampleRate,
        double segmentSeconds = defaultSegmentSeconds, int bitrate = defaultBitrate,
        int firstSequence = 0, std::int64_t startSourceFrame = 0,
        FileSink::Opener openFile = PosixFileSink::opener());

    // Finishes an open segment, ignoring its errors.
    ~SegmentedTrackWriter();
    SegmentedTrackWriter(const SegmentedTrackWriter&) = delete;
    SegmentedTrackWriter& operator=(const SegmentedTrackWriter&) = delete;

    // Appends interleaved samples (sampleCount = frames x channels). Nothing happens for
    // sampleCount < 1; a count that is not a whole number of frames fails with
    // "sample count N not a multiple of C channels" (EINVAL) and writes nothing. A boundary inside
    // the call finishes that segment and opens the next ".part" file for the rest at once.
    // Failures: "open" (the ".part" file), the encoder's steps (see SegmentEncoder), and those of
    // finishing a segment (see close()).
    std::optional<WriterFailure> write(const float* samples, std::int64_t sampleCount);
    // Appends that many frames of digital silence (nothing for frames <= 0).
    std::optional<WriterFailure> writeSilence(std::int64_t frames);
    // The segments finished since the last call.
    std::vector<Segment> takeFinished();
    // Finishes the open segment, if any (a shorter last segment); otherwise does nothing.
    // Failures: the encoder's steps and "av_write_trailer"; then "open" (the temporary file),
    // StoreError "write", "fsync", "close", "rename segment", "open folder", "fsync folder".
    std::optional<WriterFailure> close();

    Track::Kind kind() const { return kind_; }
    // recordingFolder / kind's name.
    const std::filesystem::path& folder() const { return folder_; }
    int channels() const { return channels_; }
    double sourceSampleRate() const { return sourceSampleRate_; }
    double fileSampleRate() const { return fileSampleRate_; }
    int bitrate() const { return bitrate_; }
    // round(sourceSampleRate x segmentSeconds).
    std::int64_t segmentSourceFrames() const { return segmentSourceFrames_; }
    std::int64_t sourceFramesWritten() const { return sourceFramesWritten_; }
    // {"m4a", "aac", fileSampleRate, channels, bitrate}.
    AudioFormat format() const { return AudioFormat::aac(channels_, fileSampleRate_, bitrate_); }
    // round(sourceFramesWritten / sourceSampleRate x 1000).
    std::int64_t durationMs() const;
    // round(fileSampleRate x sourceFramesWritten / sourceSampleRate).
    std::int64_t fileFramesEstimate() const;

    // "%06d.m4a".
    static std::string fileName(int sequence);
    // The length of an audio file in frames at its own rate, as its container states it. For the
    // writer's files that is exactly Segment.frames; decoding yields up to 1023 frames more, the
    // encoder's padding of the last packet. Failures: "avformat_open_input",
    // "avformat_find_stream_info", "av_find_best_stream", and "stream duration" (ENODATA) when
    // the container states no length.
    static Expected<std::int64_t, WriterError> frameCount(const std::filesystem::path& path);
    // The file's size and SHA-256, read whole. Failures: "open", "read".
    static Expected<FileHash, WriterError> hash(const std::filesystem::path& path);
    // frameCount() as crash repair's frame counter (absent when it fails).
    static ManifestStore::FrameCounter frameCounter();

  private:
    SegmentedTrackWriter() = default;

    std::int64_t fileFrameAt(std::int64_t sourceFrame) const;
    std::filesystem::path partPath() const;
    std::optional<WriterFailure> openSegment();
    std::optional<WriterFailure> finishSegment();
    std::optional<WriterFailure> writeDurably(const std::string& bytes,
                                              const std::filesystem::path& final) const;
    void abandonSegment();

    Track::Kind kind_ = Track::Kind::microphone;
    std::filesystem::path folder_;
    int channels_ = 1;
    double sourceSampleRate_ = 0;
    double fileSampleRate_ = 0;
    int bitrate_ = defaultBitrate;
    std::int64_t segmentSourceFrames_ = 0;
    std::int64_t sourceFramesWritten_ = 0;
    std::unique_ptr<SegmentEncoder> encoder_;  // the open segment's file, absent between segments
    int sequence_ = 0;
    std::int64_t segmentStartSource_ = 0;
    std::vector<Segment> finished_;
    FileSink::Opener openFile_;
    std::vector<float> silence_;  // writeSilence's zero buffer, allocated on first use
};

}  // namespace quorel
