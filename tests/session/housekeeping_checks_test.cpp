#include "session/housekeeping_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Round = HousekeepingChecks::Round;
using DiskSpace = HousekeepingChecks::DiskSpace;

// One call of next(), at `ms` after the recording's creation.
struct Step {
    int ms;
    bool final;
    std::uint64_t firstFrameNanos;
    bool stopping;
    std::optional<Round> expected;
};

constexpr Round kEventsOnly{};

std::string describe(const std::optional<Round>& round) {
    if (!round) return "no round";
    std::string text = "round";
    if (round->anchorNanos) text += " anchor=" + std::to_string(*round->anchorNanos);
    if (round->noAudio) text += " noAudio";
    if (round->checkDiskSpace) text += " disk";
    if (round->saveManifest) text += " save";
    return text;
}

// The product's timings: a round every 500 ms, no audio after 6 s, the disk and the manifest
// every 5 s.
void play(const std::vector<Step>& steps) {
    const RecordingSessionSettings settings;
    const auto created = HousekeepingChecks::Clock::time_point{} + 1h;
    HousekeepingChecks checks(settings, created);
    for (const auto& step : steps) {
        const auto round = checks.next(created + std::chrono::milliseconds(step.ms), step.final,
                                       step.firstFrameNanos, step.stopping);
        EXPECT_EQ(round, step.expected) << "at " << step.ms << " ms: " << describe(round)
                                        << ", expected " << describe(step.expected);
    }
}

TEST(HousekeepingChecksTest, RoundsRunEveryIntervalAndTheFinalOneAtOnce) {
    play({
        {0, false, 0, false, Round{std::nullopt, false, true, true}},
        {499, false, 0, false, std::nullopt},
        {500, false, 0, false, kEventsOnly},
        {900, false, 0, false, std::nullopt},
        // The first frame anchors the timeline once.
        {1000, false, 7'000, false, Round{7'000, false, false, false}},
        {1500, false, 7'000, false, kEventsOnly},
        {5000, false, 7'000, false, Round{std::nullopt, false, true, true}},
        {5600, false, 7'000, false, kEventsOnly},
        // The capture stopped: a round at once, without a save of its own (the final save
        // follows).
        {5700, true, 7'000, true, kEventsOnly},
    });
}

TEST(HousekeepingChecksTest,
     NoAudioIsReportedOnceAfterTheTimeoutUnlessAFrameCameOrAStopIsUnderWay) {
    // Nothing came for 6 s: reported once.
    play({
        {0, false, 0, false, Round{std::nullopt, false, true, true}},
        {5999, false, 0, false, Round{std::nullopt, false, true, true}},
        {6499, false, 0, false, Round{std::nullopt, true, false, false}},
        {7000, false, 0, false, kEventsOnly},
        {12000, true, 0, true, kEventsOnly},
    });
    // A frame in the same round as the timeout anchors instead.
    play({
        {0, false, 0, false, Round{std::nullopt, false, true, true}},
        {6000, false, 42, false, Round{42, false, true, true}},
        {6500, false, 42, false, kEventsOnly},
    });
    // Once a stop is under way: no report and no disk check; periodic saves go on.
    play({
        {0, false, 0, false, Round{std::nullopt, false, true, true}},
        {6000, false, 0, true, Round{std::nullopt, false, false, true}},
        {6500, false, 0, true, kEventsOnly},
    });
}

TEST(HousekeepingChecksTest, FreeSpaceStopsBelowTheStopThresholdAndWarnsOnceBelowTheWarning) {
    struct Reading {
        std::optional<std::int64_t> freeBytes;
        DiskSpace expected;
    };
    const std::vector<std::vector<Reading>> sequences = {
        {{std::nullopt, DiskSpace::enough},
         {2'000'000'000, DiskSpace::enough},
         {1'999'999'999, DiskSpace::warn},
         {1'000'000'000, DiskSpace::enough},
         {500'000'000, DiskSpace::enough},
         {499'999'999, DiskSpace::stop},
         {0, DiskSpace::stop}},
        // A stop does not use up the warning.
        {{499'999'999, DiskSpace::stop}, {600'000'000, DiskSpace::warn}},
    };
    const RecordingSessionSettings settings;
    for (const auto& sequence : sequences) {
        HousekeepingChecks checks(settings, HousekeepingChecks::Clock::now());
        for (const auto& reading : sequence) {
            EXPECT_EQ(checks.judgeFreeSpace(reading.freeBytes), reading.expected)
                << (reading.freeBytes ? std::to_string(*reading.freeBytes) : "unknown");
        }
    }
}

}  // namespace
}  // namespace quorel
