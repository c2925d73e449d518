#pragma once

// A project list transport whose requests wait until the test answers them, so that a test can
// act while a request is in flight (a second refresh, a server change, destroying the sync).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/projects/project_list_transport.h"

namespace quorel::testing {

class ScriptedProjectList {
  public:
    struct Request {
        std::string address;
        std::string key;
    };

    // The transport to hand to the sync; it refers to this script, which must outlive it.
    class Transport final : public ProjectListTransport {
      public:
        explicit Transport(ScriptedProjectList& script) : script_(script) {}
        ProjectListReply fetch(const std::string& address, std::string_view key,
                               std::stop_token cancel) const noexcept override {
            return script_.serve(address, std::string(key), cancel);
        }

      private:
        ScriptedProjectList& script_;
    };

    std::unique_ptr<ProjectListTransport> transport() { return std::make_unique<Transport>(*this); }

    // Waits until `count` requests have arrived in all.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    }
    // Answers the oldest request still waiting.
    void answer(ProjectListReply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
        changed_.notify_all();
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

  private:
    ProjectListReply serve(const std::string& address, std::string key, std::stop_token cancel) {
        std::unique_lock lock(mutex_);
        requests_.push_back({address, std::move(key)});
        changed_.notify_all();
        if (!changed_.wait(lock, cancel, [&] { return !replies_.empty(); })) {
            ++cancelled_;
            return {};
        }
        ProjectListReply reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Request> requests_;
    std::deque<ProjectListReply> replies_;
    std::size_t cancelled_ = 0;
};

}  // namespace quorel::testing
