#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorel::archive_server {

// The answers being made, from when a request's answer is decided (or its handling starts) until
// the HTTP library is done with it, so that a stop can wait for them to go out. Each request
// carries its own flag, which makes begin() and end() safe to call more than once. Thread-safe.
class AnswerCount {
  public:
    // Counts the request unless `counted` says it is already; sets `counted`.
    void begin(bool& counted);
    // Uncounts the request if `counted` says it is counted; clears `counted`.
    void end(bool& counted);
    // Waits until no answer is being made, or `limit` has passed; true when none is.
    bool waitForNone(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t count_ = 0;
};

}  // namespace quorel::archive_server
