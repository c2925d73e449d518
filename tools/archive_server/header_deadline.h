#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quorel::archive_server {

// Ends connections whose request headers, or whose body sent without a key, do not arrive in time.
// The HTTP library's idle time-out restarts with every byte, so a client that sends a byte every
// few seconds would hold its connection for ever; this gives each request's headers one total
// deadline instead, counted from the connection's start and, on a kept-alive connection, from the
// end of the previous request. A body that anyone may send (the key form's) gets a deadline of its
// own from the end of the headers; bodies sent with the key are left to the idle time-out.
//
// A connection past its deadline is shut down (shutdown(2), not closed): the library then reads
// the end of the stream and closes and frees the connection itself on its own thread. The
// library reports a connection's end before it closes the descriptor, and that report waits for
// the same lock the shutdown is made under, so a descriptor is never shut down after its number
// has been reused. One thread checks the deadlines a few times a second; it holds no connection.
class HeaderDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    // `bodyLimit`: for bodies handed to awaitBody().
    HeaderDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds bodyLimit);
    ~HeaderDeadline();
    HeaderDeadline(const HeaderDeadline&) = delete;
    HeaderDeadline& operator=(const HeaderDeadline&) = delete;

    // `connection` identifies the connection (any pointer unique while it lives); `socket` is its
    // descriptor.
    void connectionStarted(const void* connection, int socket);
    // The request's headers are complete: no deadline until the request is over.
    void headersArrived(const void* connection);
    // The request's body, sent without a key, is due within the body limit from now.
    void awaitBody(const void* connection);
    // The request is over; the next one's headers are due within the limit from now.
    void requestFinished(const void* connection);
    // Must be called before the descriptor is closed.
    void connectionClosed(const void* connection);

    // Connections ended for missing their deadline so far.
    std::uint64_t expired() const;

  private:
    struct Entry {
        int socket = -1;
        bool waiting = true;  // for headers, or for a body without a key
        Clock::time_point due;
    };
    void watch();

    const std::chrono::milliseconds limit_;
    const std::chrono::milliseconds bodyLimit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::unordered_map<const void*, Entry> connections_;
    std::uint64_t expired_ = 0;
    std::thread watcher_;
};

}  // namespace quorel::archive_server
