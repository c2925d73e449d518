/*
 * Shuts down connections that wait too long for a request's headers or body, using one watcher
 * thread that scans a table of connections under a mutex. The server reports each phase in turn:
 * connectionStarted(), headersArrived(), awaitBody() when a body is due, requestFinished() after
 * each answer, and connectionClosed() at the end. A waiting connection past its due time has its
 * socket shut down and is counted in expired_.
 */
#include "archive_server/header_deadline.h"

#include <sys/socket.h>

#include <algorithm>

namespace quorel::archive_server {

HeaderDeadline::HeaderDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds bodyLimit)
    : limit_(limit), bodyLimit_(bodyLimit), watcher_([this] { watch(); }) {}

HeaderDeadline::~HeaderDeadline() {
    {
        const std::lock_guard guard(mutex_);
        // Set under the lock so the watcher cannot miss it between checking stopping_ and starting
        // to wait.
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void HeaderDeadline::connectionStarted(const void* connection, int socket) {
    const std::lock_guard guard(mutex_);
    // Assignment replaces any entry already under this key.
    connections_[connection] = Entry{socket, true, Clock::now() + limit_};
}

void HeaderDeadline::headersArrived(const void* connection) {
    const std::lock_guard guard(mutex_);
    if (const auto it = connections_.find(connection); it != connections_.end())
        it->second.waiting = false;
}

void HeaderDeadline::awaitBody(const void* connection) {
    const std::lock_guard guard(mutex_);
    if (const auto it = connections_.find(connection); it != connections_.end()) {
        it->second.waiting = true;
        it->second.due = Clock::now() + bodyLimit_;
    }
}

void HeaderDeadline::requestFinished(const void* connection) {
    const std::lock_guard guard(mutex_);
    if (const auto it = connections_.find(connection); it != connections_.end()) {
        it->second.waiting = true;
        // Restarts the header clock, so an idle connection between requests is held to the header
        // limit.
        it->second.due = Clock::now() + limit_;
    }
}

void HeaderDeadline::connectionClosed(const void* connection) {
    const std::lock_guard guard(mutex_);
    connections_.erase(connection);
}

std::uint64_t HeaderDeadline::expired() const {
    const std::lock_guard guard(mutex_);
    return expired_;
}

void HeaderDeadline::watch() {
    // Checked often enough that a deadline is kept to within a small part of any useful limit.
    const auto period = std::min({std::chrono::milliseconds(250), limit_ / 4, bodyLimit_ / 4});
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, period, [this] { return stopping_; });
        const auto now = Clock::now();
        for (auto& [connection, entry] : connections_) {
            if (!entry.waiting || entry.due > now) continue;
            ::shutdown(entry.socket, SHUT_RDWR);
            entry.waiting = false;
            ++expired_;
        }
    }
}

}  // namespace quorel::archive_server
