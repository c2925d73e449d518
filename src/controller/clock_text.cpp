#include "controller/clock_text.h"

#include <cmath>
#include <cstdio>

namespace quorel {
namespace {

long long wholeSeconds(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds > 1e12) return 1'000'000'000'000LL;
    return static_cast<long long>(std::trunc(seconds));
}

}  // namespace

std::string ClockText::clock(double seconds) {
    const long long s = wholeSeconds(seconds);
    char text[48];
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string ClockText::compactClock(double seconds) {
    const long long s = wholeSeconds(seconds);
    char text[48];
    if (s > 3599) {
        std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof(text), "%02lld:%02lld", s / 60, s % 60);
    }
    return text;
}

}  // namespace quorel
