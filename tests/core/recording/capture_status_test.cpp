#include "core/recording/capture_status.h"

#include <gtest/gtest.h>

#include "core/recording/recording_event.h"

namespace quorel {
namespace {

using Kind = RecordingEvent::Kind;

struct FinalCase {
    const char* name;
    bool stoppedByUser;
    bool closeFailed;
    std::int64_t durationMs;
    std::vector<Kind> events;
    CaptureStatus expected;
};

TEST(CaptureStatusFinal, SettlesByEventsStopAndDuration) {
    const std::vector<FinalCase> cases = {
        {"clean user stop",
         true,
         false,
         1,
         {Kind::started, Kind::stopped},
         CaptureStatus::completed},
        {"harmless events only",
         true,
         false,
         60'000,
         {Kind::started, Kind::deviceChanged, Kind::projectAssigned, Kind::permissionMissing,
          Kind::stopped},
         CaptureStatus::completed},
        {"a gap anywhere",
         true,
         false,
         60'000,
         {Kind::started, Kind::gap, Kind::stopped},
         CaptureStatus::interrupted},
        {"an overflow", true, false, 60'000, {Kind::overflow}, CaptureStatus::interrupted},
        {"a capture error", true, false, 60'000, {Kind::captureError}, CaptureStatus::interrupted},
        {"not stopped by the user",
         false,
         false,
         60'000,
         {Kind::started},
         CaptureStatus::interrupted},
        {"close failed", true, true, 60'000, {Kind::started}, CaptureStatus::interrupted},
        {"zero duration", true, false, 0, {Kind::started}, CaptureStatus::interrupted},
        {"negative duration", true, false, -5, {}, CaptureStatus::interrupted},
    };
    for (const auto& c : cases) {
        std::vector<RecordingEvent> events;
        for (Kind k : c.events) events.push_back({0, k, {}});
        EXPECT_EQ(finalCaptureStatus(c.stoppedByUser, c.closeFailed, c.durationMs, events),
                  c.expected)
            << c.name;
    }
}

TEST(CaptureStatusText, RoundTripsAndRejectsUnknown) {
    for (auto s : {CaptureStatus::recording, CaptureStatus::completed, CaptureStatus::interrupted,
                   CaptureStatus::partial}) {
        EXPECT_EQ(captureStatusFromString(toString(s)), s);
    }
    EXPECT_FALSE(captureStatusFromString("Completed"));
    EXPECT_FALSE(captureStatusFromString(""));
}

}  // namespace
}  // namespace quorel
