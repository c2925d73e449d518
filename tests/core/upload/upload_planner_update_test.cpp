/*
 * Checks the UploadPlanner calls that change state after an attempt or an outside event: failed()
 * with its backoff and Retry-After handling, succeeded(), networkRestored() and retryStuck(). It
 * also checks nextWake(), which reports the earliest retry time. Most rules run for a metadata job
 * and a segment job alike, and they compare UploadState::Item values by status, attempts,
 * lastError, nextAttemptAt and serverDirectedUntil.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/upload/upload_planner.h"
#include "core/upload/upload_test_support.h"

namespace quorel {
namespace {

using namespace std::chrono;
using namespace quorel::testing;
using Status = UploadState::Status;
using Kind = Track::Kind;

const UploadJob kMetadata = UploadJob::metadataJob("hash-b");
// Its state key is "microphone/1".
const UploadJob kMic1 = UploadJob::segmentJob(Kind::microphone, segmentRecord(Kind::microphone, 1));

// --- failures ---

TEST(UploadPlannerFailed, BackoffGrowsWithEveryFailureAndCapsAtFiveMinutes) {
    // The backoff doubles from 5 s with each attempt and is capped at 300 s, so the seventh
    // failure gets 300 s instead of 320 s.
    const long long expected[] = {5, 10, 20, 40, 80, 160, 300, 300, 300};
    for (const UploadJob& job : {kMetadata, kMic1}) {
        UploadState state(kServer);
        Timestamp now = kNow;
        for (int i = 0; i < 9; ++i) {
            UploadPlanner::failed(job, Status::failed, "Can't reach the server", now, std::nullopt,
                                  state);
            const UploadState::Item& entry =
                job.isMetadata() ? *state.metadataFailure : state.segments.at("microphone/1");
            EXPECT_EQ(entry.attempts, i + 1);
            EXPECT_EQ(entry.status, Status::failed);
            EXPECT_EQ(entry.lastError, "Can't reach the server");
            ASSERT_TRUE(entry.nextAttemptAt);
            EXPECT_EQ(*entry.nextAttemptAt - now, seconds(expected[i])) << "failure " << i + 1;
            EXPECT_FALSE(entry.serverDirectedUntil);
            // Each failure is measured from its own now, so the delay depends only on the attempt
            // count, not on how late the retry ran.
            now = *entry.nextAttemptAt + 3s;  // the retry runs a little late and fails again
        }
    }
}

struct RetryAfterCase {
    const char* name;
    int previousAttempts;  // 0: no entry yet
    std::optional<double> retryAfter;
    // The expected delay from kNow to nextAttemptAt.
    double delaySeconds;
    // The expected serverDirectedUntil after the cap, or empty when the server gave no usable
    // delay.
    std::optional<double> serverDirectedSeconds;
    // What the log says about the wait.
    std::string reason;
};

class UploadPlannerRetryAfter : public ::testing::TestWithParam<RetryAfterCase> {};

// For each job kind, the test plants an old entry with the given attempts, fails the job once with
// the row's Retry-After, and compares attempts, error, both times and the wait reason.
TEST_P(UploadPlannerRetryAfter, DelayIsTheLongerOfBackoffAndClampedServerDelay) {
    const auto& c = GetParam();
    for (const UploadJob& job : {kMetadata, kMic1}) {
        UploadState state(kServer);
        if (c.previousAttempts > 0) {
            // The old entry's times lie an hour in the past, so only previousAttempts carries into
            // the result. For example, 3 previous attempts make this attempt 4, with a 40 s
            // backoff.
            const auto old = item(Status::failed, c.previousAttempts, "old", kNow - 1h, kNow - 1h);
            if (job.isMetadata()) {
                state.metadataFailure = old;
            } else {
                state.segments["microphone/1"] = old;
            }
        }
        UploadPlanner::failed(job, Status::failed, "The server is busy", kNow, c.retryAfter, state);
        const UploadState::Item& entry =
            job.isMetadata() ? *state.metadataFailure : state.segments.at("microphone/1");
        EXPECT_EQ(entry.attempts, c.previousAttempts + 1);
        EXPECT_EQ(entry.lastError, "The server is busy");
        EXPECT_EQ(entry.nextAttemptAt, secondsAfter(kNow, c.delaySeconds));
        if (c.serverDirectedSeconds) {
            EXPECT_EQ(entry.serverDirectedUntil, secondsAfter(kNow, *c.serverDirectedSeconds));
        } else {
            EXPECT_EQ(entry.serverDirectedUntil, std::nullopt);
        }
        // waitReason is given the attempt count after the increment, matching the "after attempt
        // N" text.
        EXPECT_EQ(UploadPlanner::waitReason(entry.attempts, c.retryAfter), c.reason);
    }
}

// The rule is delay = max(backoff, min(Retry-After, 3600 s)). serverDirectedUntil records the
// capped server delay even when the backoff wins, as with 2 s against 5 s. Zero, negative and NaN
// delays count as none. With 6 previous attempts the capped 300 s backoff beats 100 s. With 9, a
// 900 s delay beats it.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadPlannerRetryAfter,
    ::testing::Values(
        RetryAfterCase{"no_server_delay", 0, std::nullopt, 5, std::nullopt,
                       "backoff after attempt 1"},
        RetryAfterCase{"two_hours_clamped_to_one", 0, 7200, 3600, 3600,
                       "the server asked for 7200 s in Retry-After, capped at 3600 s"},
        RetryAfterCase{"exactly_one_hour", 0, 3600, 3600, 3600,
                       "the server asked for 3600 s in Retry-After"},
        RetryAfterCase{"infinite_clamped", 0, std::numeric_limits<double>::infinity(), 3600, 3600,
                       "the server asked for inf s in Retry-After, capped at 3600 s"},
        RetryAfterCase{
            "shorter_than_backoff_backoff_wins", 0, 2, 5, 2,
            "backoff after attempt 1, longer than the 2 s the server asked for in Retry-After"},
        RetryAfterCase{
            "fractional_seconds", 0, 1.5, 5, 1.5,
            "backoff after attempt 1, longer than the 1.5 s the server asked for in Retry-After"},
        RetryAfterCase{"longer_than_backoff", 0, 60, 60, 60,
                       "the server asked for 60 s in Retry-After"},
        RetryAfterCase{"equal_to_backoff", 1, 10, 10, 10,
                       "the server asked for 10 s in Retry-After"},
        RetryAfterCase{"zero_is_no_server_delay", 0, 0, 5, std::nullopt, "backoff after attempt 1"},
        RetryAfterCase{"negative_is_no_server_delay", 0, -30, 5, std::nullopt,
                       "backoff after attempt 1"},
        RetryAfterCase{"nan_is_no_server_delay", 0, std::nan(""), 5, std::nullopt,
                       "backoff after attempt 1"},
        RetryAfterCase{"zero_on_a_later_attempt", 3, 0, 40, std::nullopt,
                       "backoff after attempt 4"},
        RetryAfterCase{
            "capped_backoff_beats_short_server_delay", 6, 100, 300, 100,
            "backoff after attempt 7, longer than the 100 s the server asked for in Retry-After"},
        RetryAfterCase{"server_delay_beats_capped_backoff", 9, 900, 900, 900,
                       "the server asked for 900 s in Retry-After"}),
    [](const auto& info) { return std::string(info.param.name); });

// Conflict and corrupt clear both times and ignore the 120 s server delay, but still count the
// attempt, going from 2 to 3.
TEST(UploadPlannerFailed, ConflictAndCorruptGetNoTimesEvenWithAServerDelay) {
    for (Status status : {Status::conflict, Status::corrupt}) {
        for (const UploadJob& job : {kMetadata, kMic1}) {
            UploadState state(kServer);
            const auto old = item(Status::failed, 2, "old", kNow + 1h, kNow + 1h);
            if (job.isMetadata()) {
                state.metadataFailure = old;
            } else {
                state.segments["microphone/1"] = old;
            }
            UploadPlanner::failed(job, status, "refused", kNow, 120.0, state);
            const UploadState::Item& entry =
                job.isMetadata() ? *state.metadataFailure : state.segments.at("microphone/1");
            EXPECT_EQ(entry, item(status, 3, "refused"));
        }
    }
}

// A metadata failure leaves the segments and metadataSentHash alone. A corrupt segment gets no
// retry time.
TEST(UploadPlannerFailed, TouchesOnlyItsOwnUnit) {
    UploadState state(kServer);
    state.metadataSentHash = "hash-a";
    state.segments["microphone/0"] = item(Status::sent, 1);
    state.segments["system/1"] = item(Status::conflict, 1, "x");
    UploadState expected = state;

    UploadPlanner::failed(kMetadata, Status::failed, "Can't reach the server", kNow, std::nullopt,
                          state);
    expected.metadataFailure = item(Status::failed, 1, "Can't reach the server", kNow + 5s);
    EXPECT_EQ(state, expected);

    UploadPlanner::failed(kMic1, Status::corrupt, "The segment file is missing on this Mac", kNow,
                          std::nullopt, state);
    expected.segments["microphone/1"] =
        item(Status::corrupt, 1, "The segment file is missing on this Mac");
    EXPECT_EQ(state, expected);
}

// The key comes from the job's track kind and sequence, giving "mixed/12".
TEST(UploadPlannerFailed, KeyUsesTheJobsTrackKind) {
    UploadState state(kServer);
    const UploadJob mixed = UploadJob::segmentJob(Kind::mixed, segmentRecord(Kind::mixed, 12));
    UploadPlanner::failed(mixed, Status::failed, "x", kNow, std::nullopt, state);
    EXPECT_EQ(state.segments.count("mixed/12"), 1u);
    EXPECT_EQ(state.segments.size(), 1u);
}

// The attempt count stops at the int maximum instead of wrapping, and the backoff stays at the 300
// s cap.
TEST(UploadPlannerFailed, AttemptsDoNotOverflow) {
    UploadState state(kServer);
    state.segments["microphone/1"] = item(Status::failed, std::numeric_limits<int>::max(), "x");
    UploadPlanner::failed(kMic1, Status::failed, "y", kNow, std::nullopt, state);
    EXPECT_EQ(state.segments.at("microphone/1").attempts, std::numeric_limits<int>::max());
    EXPECT_EQ(state.segments.at("microphone/1").nextAttemptAt, kNow + 300s);
}

// --- successes ---

TEST(UploadPlannerSucceeded, SegmentBecomesSentAndCountsTheAttempt) {
    UploadState state(kServer);
    for (int i = 0; i < 3; ++i) {
        // Three failures with a 30 s Retry-After leave times set on the entry. Success then clears
        // them, giving 3 + 1 = 4 attempts and no error.
        UploadPlanner::failed(kMic1, Status::failed, "Can't reach the server", kNow, 30.0, state);
    }
    UploadPlanner::succeeded(kMic1, state);
    EXPECT_EQ(state.segments.at("microphone/1"), item(Status::sent, 4));

    UploadState fresh(kServer);
    // Success on a unit without an entry creates one with 1 attempt and touches nothing else.
    UploadPlanner::succeeded(kMic1, fresh);
    EXPECT_EQ(fresh.segments.at("microphone/1"), item(Status::sent, 1));
    EXPECT_EQ(fresh.segments.size(), 1u);
}

// Accepting the metadata records the hash, clears metadataFailure, and turns every conflicted
// segment into failed with no times, keeping attempts and message. Sent, corrupt and failed
// segments stay as they are, system/2's times included.
TEST(UploadPlannerSucceeded, MetadataRecordsTheHashAndReopensConflicts) {
    UploadState state(kServer);
    state.metadataSentHash = "hash-a";
    state.metadataFailure = item(Status::failed, 2, "Can't reach the server", kNow + 10s);
    state.segments["microphone/0"] = item(Status::sent, 1);
    state.segments["microphone/1"] =
        item(Status::conflict, 2, "The server holds different content for this segment", kNow + 1h,
             kNow + 1h);  // stray times, as a hand-edited file might have
    state.segments["system/0"] = item(Status::conflict, 1, "no recording");
    state.segments["system/1"] = item(Status::corrupt, 1, "The segment file changed on this Mac");
    state.segments["system/2"] =
        item(Status::failed, 3, "Can't reach the server", kNow + 40s, kNow + 30s);

    UploadState expected = state;
    expected.metadataSentHash = "hash-b";
    expected.metadataFailure.reset();
    expected.segments["microphone/1"] =
        item(Status::failed, 2, "The server holds different content for this segment");
    expected.segments["system/0"] = item(Status::failed, 1, "no recording");

    UploadPlanner::succeeded(kMetadata, state);
    EXPECT_EQ(state, expected);
    // The reopened conflicts are due at once.
    EXPECT_EQ(UploadPlanner::next(manifestWith(3, 3), state, "hash-b", kNow)->segment.sequence, 0);
    EXPECT_EQ(UploadPlanner::next(manifestWith(3, 3), state, "hash-b", kNow)->trackKind,
              Kind::system);
}

// --- network restored ---

struct RestoreCase {
    const char* name;
    UploadState::Item before;
    UploadState::Item after;
};

class UploadPlannerNetworkRestored : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(UploadPlannerNetworkRestored, MakesWaitingUnitsDueHonouringTheServer) {
    const auto& c = GetParam();
    UploadState state(kServer);
    state.metadataFailure = c.before;
    state.segments["system/3"] = c.before;
    // A sent entry that must come through unchanged.
    state.segments["microphone/0"] = item(Status::sent, 1);
    UploadPlanner::networkRestored(kNow, state);
    EXPECT_EQ(state.metadataFailure, c.after);
    EXPECT_EQ(state.segments.at("system/3"), c.after);
    EXPECT_EQ(state.segments.at("microphone/0"), item(Status::sent, 1));
}

// Failed items become due now, unless serverDirectedUntil still lies after now. In that case the
// retry moves to that time, even if that is earlier, as in 5 s becoming 2 s. A server time at or
// before now is cleared. Other statuses are untouched, stray times included.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadPlannerNetworkRestored,
    ::testing::Values(RestoreCase{"backoff_only_due_now", item(Status::failed, 3, "e", kNow + 40s),
                                  item(Status::failed, 3, "e", kNow)},
                      RestoreCase{"no_time_due_now", item(Status::failed, 1, "e"),
                                  item(Status::failed, 1, "e", kNow)},
                      RestoreCase{"already_past_due_moves_to_now",
                                  item(Status::failed, 1, "e", kNow - 1h),
                                  item(Status::failed, 1, "e", kNow)},
                      RestoreCase{"server_delay_ahead_is_kept",
                                  item(Status::failed, 1, "e", kNow + 3600s, kNow + 3600s),
                                  item(Status::failed, 1, "e", kNow + 3600s, kNow + 3600s)},
                      RestoreCase{"server_delay_shorter_than_backoff_moves_retry_to_it",
                                  item(Status::failed, 1, "e", kNow + 5s, kNow + 2s),
                                  item(Status::failed, 1, "e", kNow + 2s, kNow + 2s)},
                      RestoreCase{"server_delay_ending_now_is_cleared",
                                  item(Status::failed, 1, "e", kNow + 5s, kNow),
                                  item(Status::failed, 1, "e", kNow)},
                      RestoreCase{"server_delay_over_is_cleared",
                                  item(Status::failed, 2, "e", kNow + 10s, kNow - 1s),
                                  item(Status::failed, 2, "e", kNow)},
                      RestoreCase{"conflict_untouched", item(Status::conflict, 1, "e"),
                                  item(Status::conflict, 1, "e")},
                      RestoreCase{"corrupt_untouched", item(Status::corrupt, 2, "e"),
                                  item(Status::corrupt, 2, "e")},
                      RestoreCase{"sent_untouched",
                                  item(Status::sent, 1, std::nullopt, kNow + 5s, kNow + 5s),
                                  item(Status::sent, 1, std::nullopt, kNow + 5s, kNow + 5s)}),
    [](const auto& info) { return std::string(info.param.name); });

// 7200 s is capped at 3600 s. Ten minutes later the server's time is still ahead and is kept. Two
// hours later it has passed, so the unit is due at that moment and the server time is dropped.
TEST(UploadPlannerNetworkRestored, LongServerDelaySurvivesTheNetworkComingBack) {
    UploadState state(kServer);
    UploadPlanner::failed(kMic1, Status::failed, "The server is busy", kNow, 7200.0, state);
    EXPECT_EQ(state.segments.at("microphone/1").nextAttemptAt, kNow + 3600s);
    EXPECT_EQ(state.segments.at("microphone/1").serverDirectedUntil, kNow + 3600s);

    // Still within the server's hour, so the retry stays at kNow + 3600s.
    UploadPlanner::networkRestored(kNow + 10min, state);
    EXPECT_EQ(state.segments.at("microphone/1").nextAttemptAt, kNow + 3600s);
    UploadPlanner::networkRestored(kNow + 2h, state);
    EXPECT_EQ(state.segments.at("microphone/1").nextAttemptAt, kNow + 2h);
    EXPECT_EQ(state.segments.at("microphone/1").serverDirectedUntil, std::nullopt);
}

// --- retry of stuck units ---

TEST(UploadPlannerRetryStuck, EveryUnsentUnitBecomesDueNowKeepingItsHistory) {
    // Conflict and corrupt become failed and due now, keeping attempts and message. A failed item
    // loses even a server time that is still ahead. Sent items and metadataSentHash stay as they
    // are.
    UploadState state(kServer);
    state.metadataSentHash = "hash-a";
    state.metadataFailure = item(Status::conflict, 2, "refused");
    state.segments["microphone/0"] = item(Status::sent, 1);
    state.segments["microphone/1"] = item(Status::conflict, 1, "different", kNow + 1h);
    state.segments["system/0"] = item(Status::corrupt, 1, "The segment file changed on this Mac");
    // Its server time lies 30 minutes ahead, yet retryStuck still makes it due now.
    state.segments["system/1"] =
        item(Status::failed, 3, "Can't reach the server", kNow + 40s, kNow + 30min);

    UploadState expected = state;
    expected.metadataFailure = item(Status::failed, 2, "refused", kNow);
    expected.segments["microphone/1"] = item(Status::failed, 1, "different", kNow);
    expected.segments["system/0"] =
        item(Status::failed, 1, "The segment file changed on this Mac", kNow);
    expected.segments["system/1"] = item(Status::failed, 3, "Can't reach the server", kNow);

    UploadPlanner::retryStuck(kNow, state);
    EXPECT_EQ(state, expected);
}

// Three failures and then a corrupt status make 4 attempts, which retryStuck keeps. The next
// failure is attempt 5, with an 80 s backoff.
TEST(UploadPlannerRetryStuck, NextFailureContinuesTheBackoffSequence) {
    UploadState state(kServer);
    for (int i = 0; i < 3; ++i) {
        UploadPlanner::failed(kMic1, Status::failed, "Can't reach the server", kNow, std::nullopt,
                              state);
    }
    UploadPlanner::failed(kMic1, Status::corrupt, "The segment file is missing on this Mac", kNow,
                          std::nullopt, state);
    UploadPlanner::retryStuck(kNow + 1h, state);
    UploadPlanner::failed(kMic1, Status::failed, "Can't reach the server", kNow + 1h, std::nullopt,
                          state);
    EXPECT_EQ(state.segments.at("microphone/1").attempts, 5);
    EXPECT_EQ(state.segments.at("microphone/1").nextAttemptAt, kNow + 1h + 80s);
}

// Neither call changes a state that holds no failures.
TEST(UploadPlannerRetryStuck, StateWithoutFailuresIsUnchanged) {
    UploadState state(kServer);
    state.metadataSentHash = "h";
    state.segments["microphone/0"] = item(Status::sent, 2);
    const UploadState before = state;
    UploadPlanner::retryStuck(kNow, state);
    UploadPlanner::networkRestored(kNow, state);
    EXPECT_EQ(state, before);
}

// --- earliest wake-up ---

struct WakeCase {
    const char* name;
    std::optional<UploadState::Item> metadataFailure;
    std::vector<UploadState::Item> segments;
    std::optional<Timestamp> expected;
};

class UploadPlannerNextWake : public ::testing::TestWithParam<WakeCase> {};

// The expected value is the earliest nextAttemptAt among failed items, the metadata included.
// Other statuses and failed items without a time are ignored, and a past time is returned as it
// is.
TEST_P(UploadPlannerNextWake, IsTheEarliestFailedRetryTime) {
    const auto& c = GetParam();
    UploadState state(kServer);
    state.metadataFailure = c.metadataFailure;
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
        // Segments are keyed system/0, system/1 and so on in list order. Only their items matter
        // to nextWake.
        state.segments[UploadState::key(Kind::system, static_cast<int>(i))] = c.segments[i];
    }
    EXPECT_EQ(UploadPlanner::nextWake(state), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadPlannerNextWake,
    ::testing::Values(
        WakeCase{"empty_state", std::nullopt, {}, std::nullopt},
        WakeCase{"only_sent",
                 std::nullopt,
                 {item(Status::sent, 1), item(Status::sent, 2)},
                 std::nullopt},
        WakeCase{"stuck_items_with_times_ignored",
                 item(Status::conflict, 1, "x", kNow + 1s),
                 {item(Status::corrupt, 1, "x", kNow + 2s), item(Status::sent, 1, {}, kNow + 3s)},
                 std::nullopt},
        WakeCase{"failed_without_time_ignored",
                 std::nullopt,
                 {item(Status::failed, 1, "x"), item(Status::failed, 2, "x", kNow + 40s)},
                 kNow + 40s},
        WakeCase{
            "earliest_segment",
            std::nullopt,
            {item(Status::failed, 1, "x", kNow + 300s), item(Status::failed, 1, "x", kNow + 5s),
             item(Status::failed, 1, "x", kNow + 20s)},
            kNow + 5s},
        WakeCase{"metadata_earliest",
                 item(Status::failed, 1, "x", kNow + 2s),
                 {item(Status::failed, 1, "x", kNow + 5s)},
                 kNow + 2s},
        WakeCase{"metadata_only", item(Status::failed, 1, "x", kNow + 80s), {}, kNow + 80s},
        WakeCase{"past_time_still_counts",
                 std::nullopt,
                 {item(Status::failed, 1, "x", kNow - 1h), item(Status::failed, 1, "x", kNow + 5s)},
                 kNow - 1h}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorel
