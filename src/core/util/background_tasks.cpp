#include "core/util/background_tasks.h"

#include <system_error>
#include <utility>

namespace quorel {

BackgroundTasks::~BackgroundTasks() {
    stopAndWait();
}

bool BackgroundTasks::run(std::function<void(std::stop_token)> task) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // Threads whose task has ended are joined here, so the list only holds the running ones.
    tasks_.remove_if([](const Task& entry) { return entry.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        tasks_.push_back(
            Task{std::jthread([task = std::move(task), finished](std::stop_token stop) {
                     task(stop);
                     finished->store(true);
                 }),
                 finished});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void BackgroundTasks::stopAndWait() {
    std::list<Task> running;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        running.swap(tasks_);
    }
    for (Task& entry : running) entry.thread.request_stop();
    // The jthreads join as the list goes.
}

}  // namespace quorel
