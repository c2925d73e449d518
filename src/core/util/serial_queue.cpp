/*
 * Runs work on one owned thread: async appends to a mutex-guarded deque and wakes the thread, run
 * pops and runs the items one at a time, and the destructor sets ending_ and then joins once the
 * deque has drained.
 */
#include "core/util/serial_queue.h"

#include <pthread.h>

namespace quorel {

SerialQueue::SerialQueue(std::string threadName) {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), threadName.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void SerialQueue::sync(const std::function<void()>& work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneMutex);
        done = true;
        // Notifying while doneMutex is held keeps sync from returning, and destroying these
        // locals, before the notify has finished.
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || !work_.empty(); });
            // The deque can only be empty here once ending_ is set, so pending work always runs
            // before the thread exits.
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
    }
}

}  // namespace quorel
