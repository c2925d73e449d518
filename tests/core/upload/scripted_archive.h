/*
 * Answers archive requests in tests: each transport from transport() turns putMetadata or
 * putSegment into a Request and hands it to answer(), which records it and returns what the
 * current script says. The script, the request log and the hold and cancelled flags share one
 * mutex, so a test thread can swap the script or read the log while a worker thread is sending.
 * holdRequests() parks later requests until cancel(), so a test can catch the worker in the middle
 * of a request. After cancel(), every request answers "Can't reach the server" and is no longer
 * recorded.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/upload/archive_transport.h"
#include "core/upload/upload_state.h"

namespace quorel::testing {

// An archive without a server: it answers every request from a script and records it. The
// worker owns the transport() it is given; the archive must outlive the worker.
class ScriptedArchive {
  public:
    // One recorded call, with key and id copied from the transport call unchanged.
    struct Request {
        std::string key;
        std::string id;
        std::string unit;  // "metadata", or the segment's key ("microphone/0")
        std::string body;  // the metadata document, or the segment file's bytes
    };
    using Script = std::function<ArchiveAnswer(const Request&)>;

    static constexpr const char* kServer = "https://archive.example/api";
    static constexpr const char* kUnreachable = "Can't reach the server";

    // The default script accepts everything. server is what each transport reports from server().
    explicit ScriptedArchive(
        Script script = [](const Request&) { return ArchiveAnswer::ok(); },
        std::string server = kServer)
        : script_(std::move(script)), server_(std::move(server)) {}

    // Each call makes a new transport bound by reference to this archive, so every transport
    // shares one script, one request log and one cancelled flag.
    std::unique_ptr<ArchiveTransport> transport() { return std::make_unique<Transport>(*this); }

    // A request already inside the script keeps the copy it took, so the new script applies only
    // to requests that reach answer() afterwards.
    void setScript(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // Requests from now on wait for cancel() and then answer as a cancelled transport does.
    void holdRequests() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }

    // Returns a copy taken under the lock, so callers can iterate while a worker keeps appending.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> units() const {
        std::vector<std::string> units;
        for (const Request& request : requests()) units.push_back(request.unit);
        return units;
    }
    // Exact match on unit: count("metadata") counts metadata requests only.
    int count(const std::string& unit) const {
        int n = 0;
        for (const Request& request : requests()) n += request.unit == unit ? 1 : 0;
        return n;
    }
    // Once set by any transport's cancel(), this never goes back to false.
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

  private:
    class Transport final : public ArchiveTransport {
      public:
        explicit Transport(ScriptedArchive& archive)
            : archive_(archive), server_(archive.server_) {}
        // Returns the transport's own copy, taken when the transport was made.
        const std::string& server() const override { return server_; }
        ArchiveAnswer putMetadata(std::string_view key, std::string_view id,
                                  std::string_view json) const noexcept override {
            return archive_.answer(
                {std::string(key), std::string(id), "metadata", std::string(json)});
        }
        ArchiveAnswer putSegment(std::string_view key, std::string_view id, Track::Kind track,
                                 const Segment& segment,
                                 std::string_view bytes) const noexcept override {
            // The unit is the state key of the segment, such as "system/0", so the log can be
            // compared with UploadState keys.
            return archive_.answer({std::string(key), std::string(id),
                                    UploadState::key(track, segment.sequence), std::string(bytes)});
        }
        // Cancelling one transport cancels the whole archive, and with it every transport made
        // from it.
        void cancel() noexcept override { archive_.cancel(); }

      private:
        ScriptedArchive& archive_;
        const std::string server_;
    };

    // The request is logged before the hold or the script runs, so held requests also show in
    // requests().
    ArchiveAnswer answer(Request request) {
        std::unique_lock lock(mutex_);
        // Requests made after cancel() are not logged.
        if (cancelled_) return ArchiveAnswer::transient(kUnreachable);
        requests_.push_back(request);
        if (hold_) {
            // The wait is bounded at 20 s, so a test that never cancels does not hang. A timeout
            // answers the same as a cancel.
            cancelledChange_.wait_for(lock, std::chrono::seconds(20),
                                      [this] { return cancelled_; });
            return ArchiveAnswer::transient(kUnreachable);
        }
        // The script is copied and the lock dropped before it runs, so a script may call
        // requests() or setScript() without deadlocking.
        const Script script = script_;
        lock.unlock();
        return script(request);
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // Wakes every held request, not just one.
        cancelledChange_.notify_all();
    }

    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cancelledChange_;
    Script script_;
    // The address the transports name, which the worker keeps its receipts for.
    const std::string server_;
    std::vector<Request> requests_;
    bool hold_ = false;
    bool cancelled_ = false;
};

}  // namespace quorel::testing
