/*
 * Counts open connections per address under one mutex and erases an address once its count falls
 * to zero. It also limits log notes to one a minute per address.
 */
#include "archive_server/address_connections.h"

namespace quorel::archive_server {

bool AddressConnections::opened(const std::string& address) {
    const std::lock_guard guard(mutex_);
    // The connection is counted even when it is past the limit, so every opened() needs a matching
    // closed(). With a limit of 2, the third open returns false.
    const unsigned int count = ++open_[address];
    return limit_ == 0 || count <= limit_;
}

void AddressConnections::closed(const std::string& address) {
    const std::lock_guard guard(mutex_);
    const auto it = open_.find(address);
    if (it == open_.end()) return;
    if (--it->second == 0) open_.erase(it);
}

bool AddressConnections::worthNoting(const std::string& address, Clock::time_point now) {
    const std::lock_guard guard(mutex_);
    constexpr auto period = std::chrono::minutes(1);
    // Expired notes are swept only once more than 10000 addresses are held, which bounds the map
    // without a sweep on every call.
    if (noted_.size() > 10000) {
        for (auto it = noted_.begin(); it != noted_.end();)
            it = it->second + period <= now ? noted_.erase(it) : std::next(it);
    }
    const auto it = noted_.find(address);
    if (it != noted_.end() && it->second + period > now) return false;
    noted_[address] = now;
    return true;
}

}  // namespace quorel::archive_server
