/*
 * Checks RealtimeEventMerger, which holds the latest capture event so that a burst can be merged
 * into it. add() hands back the held event once a new one cannot join it. takeDue() releases the
 * held event when the audio time is past its end plus a settle time, or when flushing.
 * toRecordingEvent() turns a raw event into a manifest event. Types 1, 2 and 3 come out as gap,
 * overflow and capture error, and track 0 reads as both, 1 as microphone and 2 as system.
 */
#include "session/realtime_event_merger.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorel {
namespace {

using Kind = RecordingEvent::Kind;

// The fields are, in order: type, track, position in frames and length in frames.
quorel_event ev(uint32_t type, uint32_t track, uint64_t position, uint64_t frames) {
    return {type, track, position, frames};
}

// Feeds the events, then flushes as at the end of a recording.
std::vector<quorel_event> mergeAll(const std::vector<quorel_event>& events) {
    RealtimeEventMerger merger;
    std::vector<quorel_event> out;
    for (const auto& e : events) {
        if (auto done = merger.add(e)) out.push_back(*done);
    }
    // true flushes, so the held event comes out whatever the audio time; 48000 is the rate and
    // 1000 ms the settle time.
    if (auto last = merger.takeDue(true, 0, 48000, 1000)) out.push_back(*last);
    return out;
}

bool same(const quorel_event& a, const quorel_event& b) {
    return a.type == b.type && a.track == b.track && a.position == b.position &&
           a.frames == b.frames;
}

struct MergeCase {
    const char* name;
    std::vector<quorel_event> in;
    std::vector<quorel_event> out;
};

TEST(RealtimeEventMerger, MergesBurstsIntoSingleEvents) {
    // Gaps and layout errors merge when the next one starts where the held one ends. For example,
    // 100 + 480 = 580 and 580 + 480 = 1060, giving 480 + 480 + 10 = 970 frames. Overflows merge at
    // one position, and two rings there become track 0 with their frames summed.
    const MergeCase cases[] = {
        {"overflows of both rings at one position become both",
         {ev(2, 1, 1000, 480), ev(2, 2, 1000, 480)},
         {ev(2, 0, 1000, 960)}},
        {"overflows of one ring at one position keep the ring",
         {ev(2, 2, 1000, 480), ev(2, 2, 1000, 480), ev(2, 2, 1000, 480)},
         {ev(2, 2, 1000, 1440)}},
        {"contiguous gaps merge",
         {ev(1, 0, 100, 480), ev(1, 0, 580, 480), ev(1, 0, 1060, 10)},
         {ev(1, 0, 100, 970)}},
        {"a gap that does not continue the previous one stays apart",
         {ev(1, 0, 100, 480), ev(1, 0, 581, 480)},
         {ev(1, 0, 100, 480), ev(1, 0, 581, 480)}},
        {"contiguous layout errors merge",
         {ev(3, 0, 0, 480), ev(3, 0, 480, 480)},
         {ev(3, 0, 0, 960)}},
        {"different types never merge",
         {ev(1, 0, 0, 480), ev(3, 0, 480, 480)},
         {ev(1, 0, 0, 480), ev(3, 0, 480, 480)}},
        {"gaps at one position do not merge as overflows do",
         {ev(1, 0, 100, 480), ev(1, 0, 100, 480)},
         {ev(1, 0, 100, 480), ev(1, 0, 100, 480)}},
        {"contiguous overflows of different rings stay apart",
         {ev(2, 1, 0, 480), ev(2, 2, 480, 480)},
         {ev(2, 1, 0, 480), ev(2, 2, 480, 480)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = mergeAll(c.in);
        ASSERT_EQ(out.size(), c.out.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(same(out[i], c.out[i])) << "event " << i;
    }
}

TEST(RealtimeEventMerger, HoldsTheLastEventUntilTheAudioIsWellPastItsEnd) {
    RealtimeEventMerger merger;
    EXPECT_FALSE(merger.add(ev(1, 0, 48000, 4800)));  // 1000 ms ... 1100 ms
    EXPECT_FALSE(merger.takeDue(false, 0, 48000, 1000));
    // The event ends at 1100 ms; with a 1000 ms settle time it is due only once the audio time
    // passes 2100.
    EXPECT_FALSE(merger.takeDue(false, 2100, 48000, 1000))
        << "exactly the settle time past the end is not enough";
    auto due = merger.takeDue(false, 2101, 48000, 1000);
    ASSERT_TRUE(due);
    EXPECT_TRUE(same(*due, ev(1, 0, 48000, 4800)));
    EXPECT_FALSE(merger.takeDue(true, 0, 48000, 1000)) << "an event is handed out once";
}

TEST(RealtimeEventMerger, ManifestEventsCarryTimesInMillisecondsOfTheCaptureRate) {
    struct Case {
        quorel_event in;
        Kind kind;
        int64_t offsetMs;
        std::map<std::string, std::string> details;
    };
    // Offsets and durations are rounded to the nearest millisecond at 48 kHz: 48024 frames is
    // 1000.5 ms giving 1001, 24 frames is 0.5 ms giving 1, and 23 frames is 0.48 ms giving 0. An
    // unknown type such as 9 becomes a buffer-layout capture error, gaps on track 0 carry no track
    // key, and overflows carry no filled_with.
    const Case cases[] = {
        {ev(1, 0, 48024, 480),
         Kind::gap,
         1001,
         {{"frames", "480"}, {"duration_ms", "10"}, {"filled_with", "silence"}}},
        {ev(1, 2, 0, 480),
         Kind::gap,
         0,
         {{"frames", "480"},
          {"duration_ms", "10"},
          {"filled_with", "silence"},
          {"track", "system"}}},
        {ev(2, 1, 0, 960),
         Kind::overflow,
         0,
         {{"frames", "960"}, {"duration_ms", "20"}, {"track", "microphone"}}},
        {ev(2, 2, 0, 24),
         Kind::overflow,
         0,
         {{"frames", "24"}, {"duration_ms", "1"}, {"track", "system"}}},
        {ev(2, 0, 0, 23),
         Kind::overflow,
         0,
         {{"frames", "23"}, {"duration_ms", "0"}, {"track", "both"}}},
        {ev(3, 0, 96000, 480),
         Kind::captureError,
         2000,
         {{"frames", "480"},
          {"duration_ms", "10"},
          {"reason", "buffer_layout"},
          {"filled_with", "silence"}}},
        {ev(9, 0, 0, 480),
         Kind::captureError,
         0,
         {{"frames", "480"},
          {"duration_ms", "10"},
          {"reason", "buffer_layout"},
          {"filled_with", "silence"}}},
    };
    for (const auto& c : cases) {
        const RecordingEvent out = RealtimeEventMerger::toRecordingEvent(c.in, 48000);
        EXPECT_EQ(out.type, c.kind);
        EXPECT_EQ(out.offsetMs, c.offsetMs);
        EXPECT_EQ(out.details, c.details);
    }
}

}  // namespace
}  // namespace quorel
