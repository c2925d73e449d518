/*
 * Keeps the put-off connections in a map ordered by due time, and one thread hands each to
 * `resume` when it is due. resumeAll() sets a flag that makes the thread resume every connection
 * left and then exit.
 */
#include "archive_server/slow_answers.h"

namespace quorel::archive_server {

SlowAnswers::SlowAnswers(std::chrono::milliseconds delay, Resume resume)
    : delay_(delay), resume_(std::move(resume)) {}

SlowAnswers::~SlowAnswers() {
    resumeAll();
}

void SlowAnswers::start() {
    thread_ = std::thread([this] { resumeWhenDue(); });
}

void SlowAnswers::putOff(void* connection) {
    {
        const std::lock_guard guard(mutex_);
        waiting_.emplace(Clock::now() + delay_, connection);
    }
    wake_.notify_all();
}

void SlowAnswers::resumeAll() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard guard(mutex_);
        resumeAll_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SlowAnswers::resumeWhenDue() {
    std::unique_lock lock(mutex_);
    while (true) {
        const auto now = Clock::now();
        while (!waiting_.empty() && (resumeAll_ || waiting_.begin()->first <= now)) {
            // resume_ runs with mutex_ held, so it must not call putOff() or resumeAll().
            resume_(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
        }
        if (resumeAll_) return;
        if (waiting_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, waiting_.begin()->first);
    }
}

}  // namespace quorel::archive_server
