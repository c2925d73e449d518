#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/recording/recording_manifest.h"
#include "core/recording/track.h"
#include "core/util/expected.h"
#include "media/file_sink.h"
#include "media/segmented_track_writer.h"
#include "media/writer_failure.h"
#include "session/recording_session_settings.h"

namespace quorel {

// The two segmented tracks of a recording, the microphone (mono) and the system audio
// (interleaved), written with the recording's segment settings, and the hand-over of their
// finished segments to the manifest. The live recording and the synthetic one both write through
// it, so that their files and manifests follow the same rules.
class RecordingTracks {
  public:
    // The track that could not be prepared, and why.
    struct SetUpFailure {
        Track::Kind track;
        WriterFailure failure;
    };

    // Prepares "<folder>/microphone", then "<folder>/system" (see SegmentedTrackWriter::create)
    // for audio at `sourceSampleRate` with `systemChannels` system channels, in segments of
    // settings.segmentSeconds at settings.fileSampleRate and settings.bitrate. Opens no file.
    static Expected<RecordingTracks, SetUpFailure> create(const std::filesystem::path& folder,
                                                          double sourceSampleRate,
                                                          std::uint32_t systemChannels,
                                                          const RecordingSessionSettings& settings,
                                                          FileSink::Opener openFile);

    SegmentedTrackWriter& microphone() { return *microphone_; }
    SegmentedTrackWriter& system() { return *system_; }

    // Moves the segments both tracks finished since the last call to the end of the manifest's
    // segment lists (tracks[0] the microphone, tracks[1] the system audio). Returns whether any
    // were moved.
    bool collectFinished(RecordingManifest& manifest);

  private:
    RecordingTracks(std::unique_ptr<SegmentedTrackWriter> microphone,
                    std::unique_ptr<SegmentedTrackWriter> system)
        : microphone_(std::move(microphone)), system_(std::move(system)) {}

    std::unique_ptr<SegmentedTrackWriter> microphone_;
    std::unique_ptr<SegmentedTrackWriter> system_;
};

}  // namespace quorel
