/*
 * Checks SystemAudioWatchdog's silence warning. It turns on after the threshold in seconds of
 * peaks below the floor, while the meeting plays and the callback count keeps rising. Any reading
 * that breaks one of those conditions clears it, and reset() clears it and reports whether it was
 * on.
 */
#include "session/system_audio_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorel {
namespace {

using std::chrono::seconds;

// A fixed base time far from zero, so every reading is t0 plus whole seconds.
const Timestamp t0 = Timestamp(std::chrono::hours(24 * 365 * 50));

TEST(SystemAudioWatchdog, WarnsAfterTheThresholdOfSilenceWhileTheMeetingPlaysAndCallbacksContinue) {
    SystemAudioWatchdog dog(10, 0.000001f);
    EXPECT_FALSE(dog.observe(0, 100, true, t0))
        << "the first reading has no previous callback count";
    EXPECT_FALSE(dog.observe(0, 110, true, t0 + seconds(1)));  // silence starts here
    // This is nine seconds of silence since t0 + 1 s, one short of the threshold of 10.
    EXPECT_FALSE(dog.observe(0, 120, true, t0 + seconds(10)));
    EXPECT_TRUE(dog.observe(0, 130, true, t0 + seconds(11)));
    EXPECT_TRUE(dog.isSilentWarningActive);
    EXPECT_TRUE(dog.observe(0.0000009f, 140, true, t0 + seconds(12)))
        << "below the floor is silence";
}

TEST(SystemAudioWatchdog, AnyReasonToDoubtTheSilenceClearsIt) {
    struct Case {
        const char* name;
        float peak;
        uint64_t count;
        bool meetingPlays;
    };
    const Case cases[] = {
        {"sound at the floor", 0.000001f, 200, true},
        {"the meeting is not playing", 0, 200, false},
        {"no new callbacks", 0, 150, true},
        {"callback count went back", 0, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemAudioWatchdog dog(10, 0.000001f);
        dog.observe(0, 100, true, t0);
        dog.observe(0, 150, true, t0 + seconds(1));
        ASSERT_TRUE(dog.observe(0, 160, true, t0 + seconds(20)));
        // Rewinding the last count to 150 makes count 150 mean no new callbacks and count 10 a
        // count that went back.
        dog.lastCallbackCount = 150;
        EXPECT_FALSE(dog.observe(c.peak, c.count, c.meetingPlays, t0 + seconds(21)));
        EXPECT_FALSE(dog.silentSince);
        EXPECT_FALSE(dog.observe(0, c.count + 1, true, t0 + seconds(22))) << "silence starts over";
    }
}

TEST(SystemAudioWatchdog, ResetForgetsEverythingAndSaysWhetherTheWarningWasOn) {
    SystemAudioWatchdog dog(1, 0.000001f);
    EXPECT_FALSE(dog.reset());
    dog.observe(0, 1, true, t0);
    dog.observe(0, 2, true, t0);
    // With a threshold of 1 s, silence began at the second reading at t0, so one second later the
    // warning comes on.
    ASSERT_TRUE(dog.observe(0, 3, true, t0 + seconds(1)));
    EXPECT_TRUE(dog.reset());
    EXPECT_FALSE(dog.isSilentWarningActive);
    EXPECT_FALSE(dog.lastCallbackCount);
    EXPECT_FALSE(dog.observe(0, 4, true, t0 + seconds(2)))
        << "needs a fresh callback count after a reset";
}

}  // namespace
}  // namespace quorel
