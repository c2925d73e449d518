/*
 * Turns a Retry-After header value into a number of seconds to wait. It first tries the value as a
 * plain decimal count, then as an HTTP date measured against the caller's `now`. DateReader is a
 * left-to-right cursor whose steps consume text only when they succeed. parseHttpDate chains those
 * steps, so any mismatch anywhere gives nullopt. Weekday and month names match without regard to
 * case and are reported by their index in the two tables.
 */
#include "archive_http/retry_after.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

#include "core/upload/unicode_text.h"

namespace quorel {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only A to Z are folded to lower case, so all other bytes must match exactly, and the two lengths
// must be equal first.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Reads the pattern "EEE, dd MMM yyyy HH:mm:ss zzz" left to right.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : text_(text) {}

    bool literal(char c) {
        if (text_.empty() || text_.front() != c) return false;
        text_.remove_prefix(1);
        return true;
    }
    // Between minDigits and maxDigits decimal digits.
    std::optional<int> number(std::size_t minDigits, std::size_t maxDigits) {
        // Reads greedily up to maxDigits, so "123" read with a maximum of 2 takes 12 and leaves
        // "3". When fewer than minDigits digits are there, nothing is consumed. Four digits at
        // most cannot overflow int.
        std::size_t n = 0;
        int value = 0;
        while (n < maxDigits && n < text_.size() && text_[n] >= '0' && text_[n] <= '9') {
            value = value * 10 + (text_[n] - '0');
            ++n;
        }
        if (n < minDigits) return std::nullopt;
        text_.remove_prefix(n);
        return value;
    }
    template <std::size_t N>
    std::optional<int> name(const std::array<std::string_view, N>& names) {
        // Compares exactly the next three characters. So "Sunday" matches "Sun" and leaves "day"
        // behind, which the following literal(',') then refuses. The index is zero-based: Mon is 0
        // and Jan is 0.
        if (text_.size() < 3) return std::nullopt;
        for (std::size_t i = 0; i < N; ++i) {
            if (equalsIgnoringCase(text_.substr(0, 3), names[i])) {
                text_.remove_prefix(3);
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    // "GMT" or "UTC", optionally followed by an offset such as "+01:00"; the offset in minutes.
    std::optional<int> zone() {
        if (text_.size() < 3 || !(equalsIgnoringCase(text_.substr(0, 3), "GMT") ||
                                  equalsIgnoringCase(text_.substr(0, 3), "UTC"))) {
            return std::nullopt;
        }
        text_.remove_prefix(3);
        // A bare zone name at the end of the text is offset 0.
        if (text_.empty()) return 0;
        // Any character after the zone name other than a sign is refused.
        const int sign = text_.front() == '+' ? 1 : text_.front() == '-' ? -1 : 0;
        if (sign == 0) return std::nullopt;
        text_.remove_prefix(1);
        const auto hours = number(1, 2);
        if (!hours || *hours > 23) return std::nullopt;
        int minutes = 0;
        if (literal(':')) {
            const auto m = number(2, 2);
            if (!m || *m > 59) return std::nullopt;
            minutes = *m;
        }
        // Worked values: "+01:30" gives 90, and "-5" gives -300, since the minutes part is
        // optional.
        return sign * (*hours * 60 + minutes);
    }
    bool atEnd() const { return text_.empty(); }

  private:
    std::string_view text_;
};

std::optional<Timestamp> parseHttpDate(std::string_view text) {
    DateReader reader(text);
    if (!reader.name(kWeekdays) || !reader.literal(',') || !reader.literal(' '))
        return std::nullopt;
    const auto day = reader.number(1, 2);
    if (!day || !reader.literal(' ')) return std::nullopt;
    const auto month = reader.name(kMonths);
    if (!month || !reader.literal(' ')) return std::nullopt;
    const auto year = reader.number(4, 4);
    if (!year || !reader.literal(' ')) return std::nullopt;
    const auto hour = reader.number(2, 2);
    if (!hour || !reader.literal(':')) return std::nullopt;
    const auto minute = reader.number(2, 2);
    if (!minute || !reader.literal(':')) return std::nullopt;
    const auto second = reader.number(2, 2);
    if (!second || !reader.literal(' ')) return std::nullopt;
    const auto offsetMinutes = reader.zone();
    if (!offsetMinutes || !reader.atEnd()) return std::nullopt;
    // The ranges are checked only once the whole text has matched. The day is left to the calendar
    // check below.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    using namespace std::chrono;
    // The month index 0 to 11 from kMonths becomes 1 to 12. date.ok() refuses days such as 31 Feb
    // or day 0. The offset is subtracted afterwards to reach UTC, so 08:49 at GMT+01:00 becomes
    // 07:49 UTC.
    const year_month_day date{std::chrono::year(*year),
                              std::chrono::month(static_cast<unsigned>(*month + 1)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    // The weekday name is read but not checked against the date.
    return Timestamp(sys_days(date)) + hours(*hour) + minutes(*minute) + seconds(*second) -
           minutes(*offsetMinutes);
}

std::optional<double> parseSeconds(std::string_view text) {
    // One leading '+' is dropped. A second sign, or any '-', is refused before from_chars sees the
    // text, because from_chars would take '-' itself.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "120s" is refused here and then fails the date reading
    // too. from_chars also accepts forms such as "1e3", "inf" and "nan", and the caller filters
    // out the non-finite ones.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> RetryAfter::seconds(const std::optional<std::string>& value, Timestamp now) {
    // No header gives nullopt, and so does a header that is blank once trimmed.
    if (!value) return std::nullopt;
    const std::string_view text = UnicodeText::trimmed(*value);
    if (text.empty()) return std::nullopt;
    if (const auto seconds = parseSeconds(text)) {
        // Zero, negative numbers, infinities and NaN fall through to the date reading, which
        // refuses them, so "0" gives nullopt.
        if (std::isfinite(*seconds) && *seconds > 0) return *seconds;
    }
    const auto date = parseHttpDate(text);
    if (!date) return std::nullopt;
    // A date 90 s after `now` gives 90.0. A date at or before `now` gives nullopt.
    const double wait = std::chrono::duration<double>(*date - now).count();
    if (wait > 0) return wait;
    return std::nullopt;
}

}  // namespace quorel
