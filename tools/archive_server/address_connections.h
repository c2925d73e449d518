#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorel::archive_server {

// The connections open at once from each client address, against a limit: a connection past it
// is answered 429 (by the server, from its headers) instead of being served. The HTTP library
// itself closes connections past twice the limit as they arrive, so that those waiting for their
// 429 can't hold many descriptors either. Says once a minute per address that it was passed, for
// the log. Thread-safe; 0 as the limit: no limit.
class AddressConnections {
  public:
    using Clock = std::chrono::steady_clock;

    explicit AddressConnections(unsigned int limit) : limit_(limit) {}

    // Counts a new connection; false when it is past the limit.
    bool opened(const std::string& address);
    void closed(const std::string& address);
    // True the first time in a minute that `address` passed the limit.
    bool worthNoting(const std::string& address, Clock::time_point now = Clock::now());

  private:
    const unsigned int limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, unsigned int> open_;
    std::unordered_map<std::string, Clock::time_point> noted_;
};

}  // namespace quorel::archive_server
