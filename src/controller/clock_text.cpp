/*
 * Formats a duration in seconds as clock text, compact clock text or spoken words. All three first
 * reduce the value to whole non-negative seconds through one shared helper, so they agree on
 * rounding and on odd input.
 */
#include "controller/clock_text.h"

#include <cmath>
#include <cstdio>

namespace quorel {
namespace {

// Zero, negative and NaN all become 0; values above 1e12 are capped so the cast to long long
// cannot overflow.
long long wholeSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds > 1e12) return 1'000'000'000'000LL;
    return static_cast<long long>(std::trunc(seconds));
}

}  // namespace

std::string ClockText::clock(double seconds) {
    const long long s = wholeSeconds(seconds);
    char text[48];
    // For 3725 s: "1:02:05".
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string ClockText::compactClock(double seconds) {
    const long long s = wholeSeconds(seconds);
    char text[48];
    // 3599 s gives "59:59" and 3600 s gives "1:00:00".
    if (s > 3599) {
        std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof(text), "%02lld:%02lld", s / 60, s % 60);
    }
    return text;
}

std::string ClockText::spokenClock(double seconds) {
    const long long s = wholeSeconds(seconds);
    std::string text;
    const auto add = [&text](long long count, const char* unit) {
        if (!text.empty()) text += ' ';
        text += std::to_string(count) + ' ' + unit + (count == 1 ? "" : "s");
    };
    if (s >= 3600) add(s / 3600, "hour");
    if (s / 60 % 60 != 0) add(s / 60 % 60, "minute");
    // Zero parts are left out: 3605 s reads "1 hour 5 seconds".
    if (s % 60 != 0) add(s % 60, "second");
    return text.empty() ? "0 seconds" : text;
}

}  // namespace quorel
