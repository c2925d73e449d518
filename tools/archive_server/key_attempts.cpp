/*
 * Counts refused keys per address in a locked table: refused() starts or continues a period and
 * counts, shutOut() gives the time left once the count reaches the limit, and forgetOld() sweeps
 * ended periods at most once a period.
 */
#include "archive_server/key_attempts.h"

namespace quorel::archive_server {

KeyAttempts::KeyAttempts(unsigned int allowed, std::chrono::seconds period)
    : allowed_(allowed), period_(period) {}

std::chrono::seconds KeyAttempts::shutOut(const std::string& address, Clock::time_point now) {
    const std::lock_guard guard(mutex_);
    const auto it = addresses_.find(address);
    if (it == addresses_.end() || it->second.periodEnd <= now || it->second.refused < allowed_)
        return std::chrono::seconds(0);
    // Rounded up and at least 1, so an address still shut out never hears 0: 2.3 s left gives 3.
    const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.periodEnd - now);
    return std::max(left, std::chrono::seconds(1));
}

bool KeyAttempts::refused(const std::string& address, Clock::time_point now) {
    const std::lock_guard guard(mutex_);
    forgetOld(now);
    Entry& entry = addresses_[address];
    // A refusal after the period ended starts a new one with a fresh count.
    if (entry.periodEnd <= now) entry = Entry{now + period_, 0};
    ++entry.refused;
    // == rather than >= makes this true once per period, when the count first reaches `allowed`.
    return entry.refused == allowed_;
}

void KeyAttempts::forgetOld(Clock::time_point now) {
    if (now < nextCleanUp_) return;
    nextCleanUp_ = now + period_;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        if (it->second.periodEnd <= now)
            it = addresses_.erase(it);
        else
            ++it;
    }
}

}  // namespace quorel::archive_server
