#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorel {

// One background thread that runs submitted work in submission order, one item at a time.
class SerialQueue {
  public:
    // `threadName` is the thread's name as the system shows it (at most 15 characters are kept).
    explicit SerialQueue(std::string threadName);
    // Runs everything already submitted, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Thread-safe; returns at once.
    void async(std::function<void()> work);
    // Runs the work on the queue after everything submitted before it and returns when it is
    // done. Never call it from the queue's own work.
    void sync(const std::function<void()>& work);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace quorel
