/*
 * Runs the writer thread. Each pass drains the capture rings into both track writers and calls the
 * housekeeping handler, then waits writerInterval or until captureStopped. After the pass that saw
 * the stop, it closes both tracks, moves their last segments into the manifest and reports an
 * Ending through the finished handler. captureStopped_ is shared under lock_ with stoppedSignal_.
 */
#include "session/writer_loop.h"

#include <pthread.h>

#include <utility>
#include <vector>

#include "platform/host_clock.h"

namespace quorel {
namespace {

std::int64_t nanosToMs(std::uint64_t later, std::uint64_t earlier) {
    // An earlier or equal `later` gives 0 instead of wrapping; 1,500,000,000 minus 1,000,000,000
    // ns gives 500 ms.
    return later > earlier ? static_cast<std::int64_t>((later - earlier) / 1'000'000) : 0;
}

}  // namespace

WriterLoop::WriterLoop(CaptureBuffers& buffers, RecordingTracks& tracks, LiveManifest& manifest,
                       double sampleRate, const RecordingSessionSettings& settings,
                       Handlers handlers)
    : buffers_(buffers),
      tracks_(tracks),
      manifest_(manifest),
      sampleRate_(sampleRate),
      settings_(settings),
      handlers_(std::move(handlers)) {}

// The thread uses `this`, so destruction blocks until run returns, which needs captureStopped() to
// have been called.
WriterLoop::~WriterLoop() {
    join();
}

void WriterLoop::start() {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "Quorel writer");
}

void WriterLoop::captureStopped() {
    {
        std::lock_guard lock(lock_);
        // Setting the flag under the lock keeps the waiting predicate from missing the change.
        captureStopped_ = true;
    }
    stoppedSignal_.notify_all();
}

void WriterLoop::join() {
    if (thread_.joinable()) thread_.join();
}

void WriterLoop::run() {
    const std::size_t chunk = settings_.chunkFrames;
    std::vector<float> micBuffer(chunk);
    std::vector<float> systemBuffer(chunk * static_cast<std::size_t>(tracks_.system().channels()));
    bool writeFailed = false;
    for (;;) {
        bool stopped = false;
        {
            std::lock_guard lock(lock_);
            // The flag is read before draining, so the pass that sees the stop still drains and
            // runs housekeeping(true) before leaving.
            stopped = captureStopped_;
        }
        if (!writeFailed) {
            if (auto failure = drain(micBuffer.data(), systemBuffer.data())) {
                // After one write failure, no more audio is moved, but housekeeping keeps running
                // until the capture stops.
                writeFailed = true;
                handlers_.writeFailed(*failure);
            }
        }
        handlers_.housekeeping(stopped);
        if (stopped) break;
        std::unique_lock lock(lock_);
        stoppedSignal_.wait_for(lock, settings_.writerInterval, [&] { return captureStopped_; });
    }

    Ending ending;
    // If both closes fail, the system track's description replaces the microphone's.
    if (auto failure = tracks_.microphone().close()) ending.closeError = failure->description();
    if (auto failure = tracks_.system().close()) ending.closeError = failure->description();
    // This final collection starts no background save; the finished handler takes over.
    collectSegments(true);
    ending.durationMs = tracks_.microphone().durationMs();
    ending.microphoneFrames = tracks_.microphone().fileFramesEstimate();
    ending.systemFrames = tracks_.system().fileFramesEstimate();
    handlers_.finished(ending);
}

std::optional<WriterFailure> WriterLoop::drain(float* micBuffer, float* systemBuffer) {
    const std::uint32_t micRequest = settings_.chunkFrames;
    const std::uint32_t systemRequest =
        settings_.chunkFrames * static_cast<std::uint32_t>(tracks_.system().channels());
    std::optional<WriterFailure> failure;
    for (;;) {
        const std::uint32_t m = quorel_ring_read(buffers_.micRing(), micBuffer, micRequest);
        const std::uint32_t s =
            quorel_ring_read(buffers_.systemRing(), systemBuffer, systemRequest);
        failure = tracks_.microphone().write(micBuffer, m);
        if (!failure) failure = tracks_.system().write(systemBuffer, s);
        // Reading continues while either ring filled its request; with 8192-frame chunks and
        // stereo, a full 8192 mic read and a 3000-sample system read loop again.
        if (failure || (m < micRequest && s < systemRequest)) break;
    }
    collectSegments(false);
    return failure;
}

void WriterLoop::collectSegments(bool final) {
    bool added = false;
    manifest_.update(
        [&](RecordingManifest& manifest) { added = tracks_.collectFinished(manifest); });
    if (added && !final) manifest_.saveInBackground(true);
}

void WriterLoop::mergeRealtimeEvents(bool final) {
    quorel_event event{};
    while (quorel_event_queue_pop(buffers_.events(), &event)) {
        if (auto complete = realtimeEvents_.add(event)) {
            manifest_.update([&](RecordingManifest& manifest) {
                manifest.events.push_back(
                    RealtimeEventMerger::toRecordingEvent(*complete, sampleRate_));
            });
        }
    }
    const std::uint64_t firstFrame = quorel_engine_first_frame_nanos(buffers_.engineStats());
    // Audio time is measured from the first captured frame, and stays 0 until one exists.
    const std::int64_t audioMs = firstFrame != 0 ? nanosToMs(HostClock::nowNanos(), firstFrame) : 0;
    if (auto due = realtimeEvents_.takeDue(final, audioMs, sampleRate_,
                                           settings_.eventSettleTime.count())) {
        manifest_.update([&](RecordingManifest& manifest) {
            manifest.events.push_back(RealtimeEventMerger::toRecordingEvent(*due, sampleRate_));
        });
    }
    const std::uint64_t lost = quorel_event_queue_lost(buffers_.events());
    // The lost counter is cumulative, so only the increase is recorded: going from 3 to 7 writes
    // lost_events "4".
    if (lost != seenLostEvents_) {
        manifest_.addEvent(RecordingEvent::Kind::captureError,
                           {{"reason", "event_queue_full"},
                            {"lost_events", std::to_string(lost - seenLostEvents_)}});
        seenLostEvents_ = lost;
    }
}

}  // namespace quorel
