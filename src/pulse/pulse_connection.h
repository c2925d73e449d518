#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/util/expected.h"

namespace quorel {

// One client connection to the PulseAudio server: a context on a threaded main loop of its own (the
// loop's thread runs every callback of this connection, its streams' included).
//
// Threads: any thread may call into the connection's objects while it holds a Lock; callbacks run
// on the loop's thread with the lock already held, and must neither take a Lock nor wait. The
// handlers given here are called on the loop's thread.
// When the first frame a record stream has not yet read was captured, in nanoseconds on the
// monotonic clock: now, less the stream's latency. Called on the loop's thread.
std::uint64_t unreadCaptureNanos(pa_stream* stream);

class PulseConnection {
  public:
    // What the server says about itself and its defaults.
    struct ServerInfo {
        std::string name;     // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)"
        std::string version;  // "16.1"
        std::string defaultSinkName;
        std::string defaultSourceName;
        std::uint32_t sampleRate = 0;  // the server's default rate
    };

    // Holds the loop's lock while it lives.
    class Lock {
      public:
        explicit Lock(const PulseConnection& connection) : loop_(connection.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    // Connects (as the client `name`, never starting a server) and waits until the context is ready
    // or failed. The error is a sentence: "no PulseAudio server (Connection refused)".
    static Expected<std::unique_ptr<PulseConnection>, std::string> connect(const std::string& name);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }

    // With the lock held: waits for an operation to finish (its callback must call wake()), and
    // releases it. False when the connection failed meanwhile or the operation is null.
    bool finish(pa_operation* operation);
    // From a callback: wakes the thread waiting in finish() or in a wait of its own.
    void wake() const { pa_threaded_mainloop_signal(loop_, 0); }
    // With the lock held: waits for the next wake().
    void waitForWake() const { pa_threaded_mainloop_wait(loop_); }

    // With the lock held: the context is connected and ready.
    bool ready() const;
    // The error text of the context's last failure.
    std::string lastError() const;

    // With the lock held: reads the server's information. Absent when the connection failed.
    std::optional<ServerInfo> serverInfo();

    // Called on the loop's thread when the connection fails or ends (once).
    void setLostHandler(std::function<void()> handler);
    // The same with the lock held.
    void setLostHandlerLocked(std::function<void()> handler) { lostHandler_ = std::move(handler); }
    // With the lock held: where events go (after a subscription of one's own).
    void setEventHandlerLocked(
        std::function<void(pa_subscription_event_type_t, std::uint32_t)> handler) {
        eventHandler_ = std::move(handler);
    }
    // Subscribes to the events in `mask`; each is handed to `handler` on the loop's thread
    // (facility and type as PulseAudio gives them, and the object's index). Blocks until the
    // server accepted the subscription; false when it did not.
    bool subscribe(pa_subscription_mask_t mask,
                   std::function<void(pa_subscription_event_type_t, std::uint32_t)> handler);

  private:
    PulseConnection();
    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                        void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void()> lostHandler_;  // loop's thread (set under the lock)
    bool lostReported_ = false;
    std::function<void(pa_subscription_event_type_t, std::uint32_t)> eventHandler_;
};

}  // namespace quorel
