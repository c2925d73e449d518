#pragma once

#include <cstdint>
#include <optional>

#include "core/recording/recording_event.h"
#include "rt/quorel_rt.h"

namespace quorel {

// Joins the real-time thread's events into the manifest's events. The audio thread reports every
// dropped or gap-filled callback on its own; a burst of them becomes one event:
// - overflows at the same timeline position (the timeline does not advance while audio is
//   dropped) add up, and become "both" tracks when the full rings differ;
// - events of the same type and track that continue where the previous one ended add up.
// The last event is held back until it has settled (the audio has moved on past its end by the
// settle time), because its successors may still arrive.
class RealtimeEventMerger {
  public:
    // Takes the next queued event. Returns the event that is complete because this one does not
    // continue it.
    std::optional<quorel_event> add(const quorel_event& event);

    // The held event when it is due: always when `final`, otherwise once `audioMsSinceFirstFrame`
    // exceeds the event's end (at `sampleRate`) by more than `settleMs`. It is then no longer held.
    std::optional<quorel_event> takeDue(bool final, std::int64_t audioMsSinceFirstFrame,
                                        double sampleRate, std::int64_t settleMs);

    // The manifest event for a real-time event on a timeline of `sampleRate` frames per second.
    static RecordingEvent toRecordingEvent(const quorel_event& event, double sampleRate);

  private:
    std::optional<quorel_event> pending_;
};

}  // namespace quorel
