#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorel {

// Runs each task on a thread of its own, so that a slow one (a network request) never holds up
// another. A task learns through its stop token that it should end early. Destruction asks
// every running task to stop and waits for all of them.
class BackgroundTasks {
  public:
    BackgroundTasks() = default;
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Starts `task` at once. Returns false, without running it, after stopAndWait() or when no
    // thread could be started.
    bool run(std::function<void(std::stop_token)> task);

    // Asks every running task to stop and waits until all have ended; later tasks are refused.
    void stopAndWait();

  private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex mutex_;
    std::list<Task> tasks_;
    bool stopped_ = false;
};

}  // namespace quorel
