/*
 * Runs an owner's requests on one thread of its own. install, retire and forward each queue a
 * Request under the mutex, and run() takes them one at a time in order, so current_ is touched
 * only on that thread. The destructor sets ending_; the loop still runs every queued request
 * before it retires the last worker and returns.
 */
#include "core/upload/upload_worker_driver.h"

namespace quorel {

UploadWorkerDriver::UploadWorkerDriver() {
    thread_ = std::thread([this] { run(); });
}

UploadWorkerDriver::~UploadWorkerDriver() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void UploadWorkerDriver::install(std::unique_ptr<UploadRunner> worker) {
    enqueue({Request::Kind::install, std::move(worker), {}});
}

void UploadWorkerDriver::retire() {
    enqueue({Request::Kind::retire, nullptr, {}});
}

void UploadWorkerDriver::forward(std::function<void(UploadRunner&)> request) {
    enqueue({Request::Kind::forward, nullptr, std::move(request)});
}

void UploadWorkerDriver::enqueue(Request request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    wake_.notify_all();
}

void UploadWorkerDriver::retireCurrent() {
    if (!current_) return;
    // stop() cancels a request in flight at once; destroying the worker then waits for its loop.
    current_->stop();
    current_.reset();
}

void UploadWorkerDriver::run() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || !requests_.empty(); });
            // Reached with an empty queue only once ending_ is set, so requests made before
            // destruction still run.
            if (requests_.empty()) break;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        switch (request.kind) {
            case Request::Kind::install:
                // The old worker is stopped and destroyed, its loop ended, before the new one
                // starts.
                retireCurrent();
                current_ = std::move(request.worker);
                if (current_) current_->start();
                break;
            case Request::Kind::retire:
                retireCurrent();
                break;
            case Request::Kind::forward:
                if (current_ && request.call) request.call(*current_);
                break;
        }
    }
    retireCurrent();
}

}  // namespace quorel
