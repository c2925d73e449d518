/*
 * Folds consecutive real-time events into one held event and converts finished events to manifest
 * events. add either extends the held event or returns it and holds the new one. takeDue releases
 * the held event once the audio is past it by the settle time, and toRecordingEvent turns frame
 * counts into milliseconds.
 */
#include "session/realtime_event_merger.h"

#include <cmath>
#include <string>

namespace quorel {
namespace {

std::int64_t framesToMs(double frames, double sampleRate) {
    // Rounds to the nearest millisecond: 24'000 frames at 48'000 Hz gives 500 ms, and 1 frame
    // gives 0.
    return static_cast<std::int64_t>(std::llround(frames / sampleRate * 1000.0));
}

}  // namespace

std::optional<quorel_event> RealtimeEventMerger::add(const quorel_event& event) {
    if (!pending_) {
        pending_ = event;
        return std::nullopt;
    }
    quorel_event& held = *pending_;
    // Overflows match on position alone: two 512-frame overflows at 9'600 on different tracks
    // become one event of 1'024 frames on both tracks.
    if (event.type == QUOREL_EVENT_OVERFLOW && held.type == QUOREL_EVENT_OVERFLOW &&
        event.position == held.position) {
        held.frames += event.frames;
        if (held.track != event.track) held.track = QUOREL_TRACK_BOTH;
        return std::nullopt;
    }
    // Otherwise it continues the held event only by starting exactly at its end: held at 1'000
    // with 480 frames, an event at 1'480 extends it.
    if (event.type == held.type && event.track == held.track &&
        event.position == held.position + held.frames) {
        held.frames += event.frames;
        return std::nullopt;
    }
    // A copy is taken because pending_ is overwritten by the new event next.
    const quorel_event complete = held;
    pending_ = event;
    return complete;
}

std::optional<quorel_event> RealtimeEventMerger::takeDue(bool final,
                                                         std::int64_t audioMsSinceFirstFrame,
                                                         double sampleRate, std::int64_t settleMs) {
    if (!pending_) return std::nullopt;
    if (!final) {
        const double endMs =
            static_cast<double>(pending_->position + pending_->frames) / sampleRate * 1000.0;
        // End 48'480 frames at 48 kHz is 1'010 ms, so with settleMs 200 it becomes due once
        // audioMsSinceFirstFrame exceeds 1'210.
        if (static_cast<double>(audioMsSinceFirstFrame) - endMs <= static_cast<double>(settleMs))
            return std::nullopt;
    }
    const quorel_event due = *pending_;
    pending_.reset();
    return due;
}

RecordingEvent RealtimeEventMerger::toRecordingEvent(const quorel_event& event, double sampleRate) {
    RecordingEvent recorded;
    recorded.offsetMs = framesToMs(static_cast<double>(event.position), sampleRate);
    recorded.details["frames"] = std::to_string(event.frames);
    recorded.details["duration_ms"] =
        std::to_string(framesToMs(static_cast<double>(event.frames), sampleRate));
    switch (event.type) {
        case QUOREL_EVENT_GAP:
            recorded.type = RecordingEvent::Kind::gap;
            recorded.details["filled_with"] = "silence";
            // A gap on one track only: that stream skipped a cycle the other delivered.
            if (event.track == QUOREL_TRACK_FIRST) recorded.details["track"] = "microphone";
            if (event.track == QUOREL_TRACK_SECOND) recorded.details["track"] = "system";
            break;
        case QUOREL_EVENT_OVERFLOW:
            recorded.type = RecordingEvent::Kind::overflow;
            recorded.details["track"] = event.track == QUOREL_TRACK_FIRST    ? "microphone"
                                        : event.track == QUOREL_TRACK_SECOND ? "system"
                                                                             : "both";
            break;
        default:
            recorded.type = RecordingEvent::Kind::captureError;
            recorded.details["reason"] = "buffer_layout";
            recorded.details["filled_with"] = "silence";
            break;
    }
    return recorded;
}

}  // namespace quorel
