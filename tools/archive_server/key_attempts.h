#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorel::archive_server {

// Refused keys counted per client address, so that nobody can guess keys at the rate the server
// answers. An address's first refused key starts a period; once `allowed` keys have been
// refused in it, the address gets no answer but 429 until the period is over, whatever key it
// sends. Only refused keys count (a request without a key, or with the right one, does not).
// Thread-safe; the table forgets addresses whose period is over.
class KeyAttempts {
  public:
    using Clock = std::chrono::steady_clock;

    KeyAttempts(unsigned int allowed, std::chrono::seconds period);

    // While the address is shut out: the seconds until it may try again (at least 1); else 0.
    std::chrono::seconds shutOut(const std::string& address, Clock::time_point now = Clock::now());
    // Counts a refused key. True when this one shuts the address out: the one time in a period
    // that is worth a line in the log.
    bool refused(const std::string& address, Clock::time_point now = Clock::now());

  private:
    struct Entry {
        Clock::time_point periodEnd;
        unsigned int refused = 0;
    };
    void forgetOld(Clock::time_point now);

    const unsigned int allowed_;
    const std::chrono::seconds period_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> addresses_;
    Clock::time_point nextCleanUp_{};
};

}  // namespace quorel::archive_server
