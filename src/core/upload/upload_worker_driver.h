#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/upload/upload_runner.h"

namespace quorel {

// Holds an owner's current upload worker on a thread of its own and runs the owner's requests to
// it there, in the order they were made: installing a new worker (which retires the current one),
// retiring it, or a call on whatever worker is current when the request runs.
//
// A worker's operations take its lock, which its loop holds while it scans the recordings folder
// and saves receipts, and retiring one waits for its loop to end: none of that may hold up the
// owner's (main) thread, which only queues the request and returns.
class UploadWorkerDriver {
  public:
    UploadWorkerDriver();
    // Runs the requests already made, then stops and destroys the current worker. When it returns,
    // no worker of this driver runs or calls back any more.
    ~UploadWorkerDriver();
    UploadWorkerDriver(const UploadWorkerDriver&) = delete;
    UploadWorkerDriver& operator=(const UploadWorkerDriver&) = delete;

    // Retires the current worker, then starts `worker` and makes it the current one.
    void install(std::unique_ptr<UploadRunner> worker);
    // Stops the current worker and destroys it (which waits for its loop to end); there is no
    // current worker afterwards.
    void retire();
    // Calls `request` with the current worker; nothing when there is none.
    void forward(std::function<void(UploadRunner&)> request);

  private:
    struct Request {
        enum class Kind { install, retire, forward };
        Kind kind = Kind::forward;
        std::unique_ptr<UploadRunner> worker;     // install
        std::function<void(UploadRunner&)> call;  // forward
    };

    void enqueue(Request request);
    void run();
    void retireCurrent();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    bool ending_ = false;
    // Touched only by the driver's thread.
    std::unique_ptr<UploadRunner> current_;
    std::thread thread_;
};

}  // namespace quorel
