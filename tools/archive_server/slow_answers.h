#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace quorel::archive_server {

// The connections whose answer is put off by an injected slow answer. The caller suspends a
// connection and hands it here; one thread hands each back (`resume`) when its delay is over, or
// every one at once at a stop, and the request is served again then. No thread waits for a
// connection meanwhile.
class SlowAnswers {
  public:
    using Clock = std::chrono::steady_clock;
    // Called on the thread with the connection given to putOff().
    using Resume = std::function<void(void* connection)>;

    SlowAnswers(std::chrono::milliseconds delay, Resume resume);
    ~SlowAnswers();
    SlowAnswers(const SlowAnswers&) = delete;
    SlowAnswers& operator=(const SlowAnswers&) = delete;

    // Starts the thread that resumes connections.
    void start();
    // `connection`, suspended, is resumed `delay` from now.
    void putOff(void* connection);
    // Resumes every connection put off at once and ends the thread; nothing is resumed after.
    void resumeAll();

  private:
    void resumeWhenDue();

    const std::chrono::milliseconds delay_;
    const Resume resume_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, void*> waiting_;
    bool resumeAll_ = false;
    std::thread thread_;
};

}  // namespace quorel::archive_server
