/*
 * Converts UTC instants to and from ISO 8601 text: both formatters reduce the Timestamp to whole
 * seconds and hand it to one shared formatter, and the parser checks a fixed 20-character layout
 * before reading its digit fields and rejecting impossible dates or times.
 */
#include "core/util/iso_date.h"

#include <cstdio>

namespace quorel {
namespace {

using namespace std::chrono;

std::string format(sys_seconds instant, int millis, bool withMillis) {
    // Flooring to days splits the instant into its calendar day and the seconds since that day's
    // midnight, which hh_mm_ss then breaks into hours, minutes and seconds.
    const sys_days day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> time{instant - day};
    char buffer[48];
    if (withMillis) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                      static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()), millis);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
    }
    return buffer;
}

// Reads `count` decimal digits starting at `at` without bounds checks, so the caller must have
// checked the length first; any non-digit fails and leaves `out` untouched.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::string IsoDate::formatSeconds(Timestamp date) {
    return format(floor<seconds>(date), 0, false);
}

std::string IsoDate::formatMillis(Timestamp date) {
    // For an instant 1.2345 s after the epoch, ms is 1234 ms and whole is 1 s, so the text ends in
    // 00:00:01.234Z.
    const auto ms = floor<milliseconds>(date);
    const auto whole = floor<seconds>(ms);
    return format(whole, static_cast<int>((ms - whole).count()), true);
}

std::optional<Timestamp> IsoDate::parseSeconds(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    int y, mo, d, h, mi, s;
    if (!digits(text, 0, 4, y) || !digits(text, 5, 2, mo) || !digits(text, 8, 2, d) ||
        !digits(text, 11, 2, h) || !digits(text, 14, 2, mi) || !digits(text, 17, 2, s)) {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // ok() rejects dates such as February 30, and a seconds field of 60 is refused as well.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const sys_seconds when = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    return time_point_cast<Timestamp::duration>(when);
}

}  // namespace quorel
