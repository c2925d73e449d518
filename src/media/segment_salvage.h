#pragma once

#include <cstdint>
#include <filesystem>

#include "core/storage/manifest_store.h"
#include "core/util/expected.h"
#include "media/writer_failure.h"

namespace quorel {

// Crash repair's way back from a segment journal (a ".part" file, see SegmentJournal) to a
// segment file: the packets of the journal's complete fragments (JournalScan), remuxed without
// re-encoding into a regular m4a like the ones SegmentedTrackWriter publishes (the "ipod" muxer,
// the sample rate as movie time scale, the encoder's priming hidden by the edit list), written
// with AtomicFile::write. The segment then holds the first frames of the journal's segment,
// exactly on its timeline, up to the last flushed fragment.
class SegmentSalvage {
  public:
    // Frames the writer's AAC encoder puts before the audio (FFmpeg's "aac": one packet). The
    // journal has no edit list, so its packets' timestamps count them as audio.
    static constexpr std::int64_t primingFrames = 1024;

    struct Result {
        std::int64_t frames = 0;  // audio frames in the new file
        int fragments = 0;        // journal fragments it came from
    };

    // Reads `journal` and writes `target`. Failures: "read" (the journal), "complete fragment"
    // (ENODATA: nothing recoverable; nothing is written), "avio_alloc_context",
    // "avformat_open_input", "avformat_find_stream_info", "av_find_best_stream",
    // "avformat_alloc_output_context2", "avformat_new_stream", "avcodec_parameters_copy",
    // "avformat_write_header", "av_read_frame", "av_write_frame", "av_write_trailer", then
    // AtomicFile::write's StoreError.
    static Expected<Result, WriterFailure> salvage(const std::filesystem::path& journal,
                                                   const std::filesystem::path& target);

    // salvage() as crash repair's salvager (true when it wrote the file).
    static ManifestStore::Salvager salvager();
};

}  // namespace quorel
