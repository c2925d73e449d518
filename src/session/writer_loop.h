#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture_buffers.h"
#include "media/writer_failure.h"
#include "session/live_manifest.h"
#include "session/realtime_event_merger.h"
#include "session/recording_session_settings.h"
#include "session/recording_tracks.h"

namespace quorel {

// The writer thread of a recording, "Quorel writer". Every writerInterval it moves what the
// capture's real-time side put into the rings to the recording's two tracks, in chunks of
// chunkFrames frames until both rings are empty, hands the finished segments to the live manifest
// (saving it in the background), and lets the session run its housekeeping round, which merges
// the real-time events into manifest events (mergeRealtimeEvents).
//
// A failed write is reported once, and from then on the rings are no longer read. Once the
// capture has stopped, the loop drains the rings a last time, runs a final housekeeping round,
// closes both tracks, hands their last segments to the manifest (without saving it) and reports
// how the tracks ended.
class WriterLoop {
  public:
    // The tracks after closing them.
    struct Ending {
        std::optional<std::string> closeError;  // the failure of the last track that failed
        std::int64_t durationMs = 0;            // of the microphone track
        std::int64_t microphoneFrames = 0;      // file frames
        std::int64_t systemFrames = 0;
    };

    // All run on the writer thread.
    struct Handlers {
        std::function<void(const WriterFailure&)> writeFailed;
        std::function<void(bool final)> housekeeping;
        std::function<void(const Ending&)> finished;
    };

    // Everything given must outlive the loop. Nothing runs before start().
    WriterLoop(CaptureBuffers& buffers, RecordingTracks& tracks, LiveManifest& manifest,
               double sampleRate, const RecordingSessionSettings& settings, Handlers handlers);
    // Waits for the thread, which ends only after captureStopped().
    ~WriterLoop();
    WriterLoop(const WriterLoop&) = delete;
    WriterLoop& operator=(const WriterLoop&) = delete;

    void start();
    // Whether the thread was started and not yet waited for.
    bool running() const { return thread_.joinable(); }
    // The capture has stopped and nothing more comes into the rings; any thread.
    void captureStopped();
    // Waits until the thread has reported the ending.
    void join();

    // Moves the queued real-time events into the merger, writes the events that are complete or
    // settled (all of them when `final`) to the manifest, and reports events the full queue lost.
    // Writer thread only (the housekeeping round).
    void mergeRealtimeEvents(bool final);

  private:
    void run();
    std::optional<WriterFailure> drain(float* micBuffer, float* systemBuffer);
    void collectSegments(bool final);

    CaptureBuffers& buffers_;
    RecordingTracks& tracks_;
    LiveManifest& manifest_;
    const double sampleRate_;
    const RecordingSessionSettings& settings_;
    const Handlers handlers_;

    std::mutex lock_;
    std::condition_variable stoppedSignal_;
    bool captureStopped_ = false;  // (lock)

    // The writer thread's own.
    RealtimeEventMerger realtimeEvents_;
    std::uint64_t seenLostEvents_ = 0;
    std::thread thread_;
};

}  // namespace quorel
