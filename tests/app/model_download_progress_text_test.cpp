/*
 * Feeds ModelDownloadProgressText scripted (bytes received, elapsed time) updates against a fixed
 * total. Each returned string is compared with the expected one, or with nullopt when nothing
 * should be printed. Plain mode prints a newline-ended line when the percentage, rounded down to a
 * ten-percent step, reaches a new step. Terminal mode returns a bar that starts with a carriage
 * return, is throttled by time and is always drawn at completion; finish() then closes it with a
 * newline. clock() formatting is checked on its own.
 */
#include "app/model_download_progress_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorel {
namespace {

using namespace std::chrono_literals;

// Shown with one decimal as 190.1 MB. 10% of it is 19008548.7 bytes, so 19008549 is the first
// count that prints 10%.
constexpr std::uint64_t kTotal = 190'085'487;

struct Step {
    std::uint64_t received;
    std::chrono::milliseconds elapsed;
    // nullopt means the update must return nothing to print.
    std::optional<std::string> text;
};

void play(ModelDownloadProgressText& text, const std::vector<Step>& steps,
          std::uint64_t total = kTotal) {
    for (const auto& step : steps) {
        EXPECT_EQ(text.update({step.received, total}, step.elapsed), step.text)
            << step.received << " bytes at " << step.elapsed.count() << " ms";
    }
}

TEST(ModelDownloadProgressTextTest, PlainLinesAtMostEveryTenPercent) {
    ModelDownloadProgressText text("ggml-small-q5_1.bin", false);
    play(text, {
                   {0, 0ms, "ggml-small-q5_1.bin: 0% (0.0 of 190.1 MB)\n"},
                   {1'000'000, 100ms, std::nullopt},
                   {19'008'549, 900ms, "ggml-small-q5_1.bin: 10% (19.0 of 190.1 MB)\n"},
                   {25'000'000, 1000ms, std::nullopt},
                   // A jump over several steps prints one line for where it landed.
                   {100'000'000, 5000ms, "ggml-small-q5_1.bin: 50% (100.0 of 190.1 MB)\n"},
                   {180'000'000, 8000ms, "ggml-small-q5_1.bin: 90% (180.0 of 190.1 MB)\n"},
                   {kTotal - 1, 9000ms, std::nullopt},
                   {kTotal, 9001ms, "ggml-small-q5_1.bin: 100% (190.1 of 190.1 MB)\n"},
                   {kTotal, 9002ms, std::nullopt},
               });
    // Plain lines carry their own newline, so finish() has nothing left to add.
    EXPECT_EQ(text.finish(), "");
}

TEST(ModelDownloadProgressTextTest, PlainResumedDownloadStartsWhereThePartEnds) {
    ModelDownloadProgressText text("m.bin", false);
    // The first update prints even mid-download. 95000000 bytes is 49.98%, shown rounded down to
    // the 40% step; 95100000 bytes is 50.03%, which crosses into the 50% step.
    play(text, {{95'000'000, 0ms, "m.bin: 40% (95.0 of 190.1 MB)\n"},
                {95'020'000, 10ms, std::nullopt},
                {95'100'000, 20ms, "m.bin: 50% (95.1 of 190.1 MB)\n"}});
}

TEST(ModelDownloadProgressTextTest, TerminalBarIsRedrawnInPlace) {
    ModelDownloadProgressText text("m.bin", true);
    // Before any update there is no bar to close, so finish() returns an empty string.
    EXPECT_EQ(text.finish(), "");
    play(text,
         {
             {0, 0ms, "\r[--------------------]   0%  0.0/190.1 MB  -- MB/s  --:-- left\x1b[K"},
             // Not again within the redraw interval.
             {1'000'000, 150ms, std::nullopt},
             // 20 MB in 2 s: 10 MB/s, 170.1 MB left take 18 s.
             {20'000'000, 2000ms,
              "\r[##------------------]  10%  20.0/190.1 MB  10.0 MB/s  0:18 left\x1b[K"},
             {21'000'000, 2100ms, std::nullopt},
             // The end is always drawn.
             {kTotal, 2150ms,
              "\r[####################] 100%  190.1/190.1 MB  88.4 MB/s  0:00 left\x1b[K"},
         });
    EXPECT_EQ(text.finish(), "\n");
}

TEST(ModelDownloadProgressTextTest, TerminalRateCountsOnlyThisRun) {
    ModelDownloadProgressText text("m.bin", true);
    play(text, {
                   {100'000'000, 0ms,
                    "\r[##########----------]  52%  100.0/190.1 MB  -- MB/s  --:-- left\x1b[K"},
                   // 1 MB/s over this run, not 100 MB/s: 89.1 MB left take 1:30 (whole seconds,
                   // rounded up).
                   {101'000'000, 1000ms,
                    "\r[##########----------]  53%  101.0/190.1 MB  1.0 MB/s  1:30 left\x1b[K"},
               });
}

// Under an hour, the time prints as m:ss; from an hour on, as h:mm:ss. Negative durations clamp to
// 0:00.
TEST(ModelDownloadProgressTextTest, Clock) {
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "0:00"},       {59, "0:59"},      {65, "1:05"}, {3599, "59:59"},
        {3600, "1:00:00"}, {3725, "1:02:05"}, {-3, "0:00"}};
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(ModelDownloadProgressText::clock(std::chrono::seconds(seconds)), expected)
            << seconds;
    }
}

}  // namespace
}  // namespace quorel
