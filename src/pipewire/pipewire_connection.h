#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/util/expected.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace quorel {

// One connection to the PipeWire sound server with its own event thread (a pw_thread_loop): the
// context, the core proxy and a listener that notices when the server goes away.
//
// Thread rules: every call into libpipewire on this connection's objects (streams, proxies,
// registries made on `core()`) needs the loop lock: hold a `Lock` from any thread, or be inside
// one of this connection's event callbacks (they run on its thread with the lock already held).
// The lock is recursive, but waiting releases only one level: call `roundTrip` without holding it,
// and `wait` holding it exactly once.
class PipeWireConnection {
  public:
    struct Options {
        std::string name = "quorel";              // application.name and the event thread's name
        std::chrono::milliseconds timeout{2000};  // for connecting and for the first round trip
        // The real-time client configuration (client-rt.conf) gives the audio threads of the
        // streams made on this connection a real-time priority where the system allows it; the
        // plain configuration is the fallback.
        bool realtime = false;
    };

    // Why connect() failed: the step and its error (a negative errno).
    struct ConnectFailure {
        enum class Step { thread, client, server };
        Step step = Step::server;
        int error = 0;

        std::string cause() const;  // the error's text: "No such file or directory"
        // "No PipeWire sound server is running (could not connect: …)." and the like.
        std::string sentence() const;
    };

    // Connects and makes one round trip, so an open connection has a server that answers.
    // Errors are sentences: "No PipeWire sound server is running (…)." and the like.
    static Expected<std::unique_ptr<PipeWireConnection>, std::string> open(const Options& options);
    static Expected<std::unique_ptr<PipeWireConnection>, std::string> open() {
        return open(Options{});
    }
    // Connects without waiting for an answer (the time-out is not used): a server that does not
    // answer is noticed by the first round trip.
    static Expected<std::unique_ptr<PipeWireConnection>, ConnectFailure> connect(
        const Options& options);

    // Stops the event thread, then disconnects (destroying every proxy made on the core).
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    class Lock {
      public:
        explicit Lock(pw_thread_loop* loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pw_thread_loop* loop_;
    };
    [[nodiscard]] Lock lock() const { return Lock(loop_); }

    pw_thread_loop* threadLoop() const { return loop_; }
    pw_context* context() const { return context_; }
    pw_core* core() const { return core_; }
    bool inEventThread() const;

    // False once the server closed the connection or reported a fatal error; it is not reopened
    // (open a new connection).
    bool connected() const { return connected_.load(); }
    // Why it is no longer connected ("" while connected).
    std::string failure() const;
    // The server's own words for it (or the error's text), without the sentence around them.
    std::string failureCause() const;

    // Sends a sync and waits until the server's answer was processed: every event the server sent
    // before it has been handled. Takes the lock itself (do not hold it); not on the event thread.
    // The error when the time ran out or the connection failed.
    std::optional<std::string> roundTrip(std::chrono::milliseconds timeout);

    // Waits (lock held by the caller, released while waiting) until `ready()` or the deadline; the
    // event callbacks wake it with `wakeWaiters()`. Returns ready(). Not on the event thread.
    template <class Ready>
    bool wait(Ready&& ready, std::chrono::steady_clock::time_point deadline);
    // From an event callback: wake every `wait`.
    void wakeWaiters();

    // Called on the event thread when the connection fails (lock held). Set before it matters:
    // replaced under the lock.
    void onFailure(std::function<void(const std::string&)> handler);

  private:
    PipeWireConnection() = default;
    bool waitOnce(std::chrono::steady_clock::time_point deadline);
    void fail(const std::string& cause);  // event thread
    struct Listener;
    friend struct Listener;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    std::unique_ptr<Listener> listener_;
    std::atomic<bool> connected_{false};
    mutable std::mutex failureMutex_;
    std::string failure_;
    std::string failureCause_;
    int lastDone_ = -1;                                       // loop lock
    std::function<void(const std::string&)> failureHandler_;  // loop lock
};

template <class Ready>
bool PipeWireConnection::wait(Ready&& ready, std::chrono::steady_clock::time_point deadline) {
    while (!ready()) {
        if (!waitOnce(deadline)) return ready();
    }
    return true;
}

}  // namespace quorel
