/*
 * Checks the retry delay per attempt: 5 s up to attempt one, doubling from there (attempt 6 gives
 * 5·2^5 = 160 s), held at 300 s once doubling would exceed it (attempt 7 would be 320), and the
 * same at both int extremes.
 */
#include "core/upload/backoff.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorel {
namespace {

struct BackoffCase {
    int attempt;
    long long seconds;
};

class BackoffDelay : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(BackoffDelay, DoublesFromFiveSecondsUpToFiveMinutes) {
    EXPECT_EQ(Backoff::delay(GetParam().attempt).count(), GetParam().seconds)
        << "after attempt " << GetParam().attempt;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackoffDelay,
    ::testing::Values(BackoffCase{std::numeric_limits<int>::min(), 5}, BackoffCase{-3, 5},
                      BackoffCase{0, 5}, BackoffCase{1, 5}, BackoffCase{2, 10}, BackoffCase{3, 20},
                      BackoffCase{4, 40}, BackoffCase{5, 80}, BackoffCase{6, 160},
                      BackoffCase{7, 300}, BackoffCase{8, 300}, BackoffCase{40, 300},
                      BackoffCase{64, 300}, BackoffCase{std::numeric_limits<int>::max(), 300}),
    [](const ::testing::TestParamInfo<BackoffCase>& info) {
        // Names cases like "minus3_gives_5s"; the attempt is widened before negation because
        // negating INT_MIN as an int overflows.
        const int n = info.param.attempt;
        return (n < 0 ? "minus" + std::to_string(-static_cast<long long>(n)) : std::to_string(n)) +
               "_gives_" + std::to_string(info.param.seconds) + "s";
    });

TEST(Backoff, Constants) {
    EXPECT_EQ(Backoff::base.count(), 5);
    EXPECT_EQ(Backoff::cap.count(), 300);
}

}  // namespace
}  // namespace quorel
