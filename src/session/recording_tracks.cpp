/*
 * Builds one recording's microphone and system segment writers and moves the segments they finish
 * into the manifest. create prepares the microphone writer first, then the system writer, and
 * reports the first track that fails. collectFinished is polled repeatedly and moves only segments
 * that are newly finished.
 */
#include "session/recording_tracks.h"

#include <utility>

namespace quorel {

Expected<RecordingTracks, RecordingTracks::SetUpFailure> RecordingTracks::create(
    const std::filesystem::path& folder, double sourceSampleRate, std::uint32_t systemChannels,
    const RecordingSessionSettings& settings, FileSink::Opener openFile) {
    // The lambda holds folder, settings and openFile by reference, so it must not outlive this
    // call; both writers get the same segment length, file rate and bitrate.
    const auto makeWriter = [&](Track::Kind kind, int channels) {
        return SegmentedTrackWriter::create(folder, kind, channels, sourceSampleRate,
                                            settings.fileSampleRate, settings.segmentSeconds,
                                            settings.bitrate, 0, 0, openFile);
    };
    auto microphone = makeWriter(Track::Kind::microphone, 1);
    // When the microphone writer fails, the system writer is never built, and the failure names
    // the microphone track.
    if (!microphone) return SetUpFailure{Track::Kind::microphone, microphone.error()};
    auto system = makeWriter(Track::Kind::system, static_cast<int>(systemChannels));
    if (!system) return SetUpFailure{Track::Kind::system, system.error()};
    return RecordingTracks(std::move(microphone).value(), std::move(system).value());
}

bool RecordingTracks::collectFinished(RecordingManifest& manifest) {
    auto microphoneSegments = microphone_->takeFinished();
    auto systemSegments = system_->takeFinished();
    // Returning false when neither track finished anything lets the caller skip a manifest save.
    if (microphoneSegments.empty() && systemSegments.empty()) return false;
    for (auto& segment : microphoneSegments) {
        // The manifest must already hold both track entries, because tracks[0] and tracks[1] are
        // indexed without a check.
        manifest.tracks[0].segments.push_back(std::move(segment));
    }
    for (auto& segment : systemSegments) manifest.tracks[1].segments.push_back(std::move(segment));
    return true;
}

}  // namespace quorel
