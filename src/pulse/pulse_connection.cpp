/*
 * Opens one PulseAudio client context on a threaded main loop and offers blocking helpers over its
 * asynchronous API. Requests all follow one pattern: the caller holds a Lock and starts an
 * operation whose callback fills a request on the caller's stack and calls wake(); finish() then
 * sleeps on the loop until the operation leaves the running state or the context stops being
 * ready. The context's state callback reports a lost connection once through the lost handler, and
 * subscription events go to the event handler, both on the loop's thread. unreadCaptureNanos turns
 * a stream's latency into the monotonic time of its oldest unread frame.
 */
#include "pulse/pulse_connection.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>

#include <optional>

namespace quorel {

PulseConnection::PulseConnection() = default;

// Every early return destroys the partly built connection through its destructor, which skips
// members still null: if the loop cannot be made, loop_ and context_ are null and nothing is torn
// down.
Expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::connect(
    const std::string& name) {
    // Plain new, because the constructor is private and make_unique cannot reach it.
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    connection->loop_ = pa_threaded_mainloop_new();
    if (connection->loop_ == nullptr) return std::string("no PulseAudio main loop");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quorel");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "quorel");
    connection->context_ = pa_context_new_with_proplist(
        pa_threaded_mainloop_get_api(connection->loop_), name.c_str(), properties);
    pa_proplist_free(properties);
    if (connection->context_ == nullptr) return std::string("no PulseAudio context");
    // Callbacks get the raw pointer; the object stays at this heap address when the unique_ptr is
    // moved into the result.
    pa_context_set_state_callback(connection->context_, &PulseConnection::onState,
                                  connection.get());
    pa_context_set_subscribe_callback(connection->context_, &PulseConnection::onEvent,
                                      connection.get());
    // Never start a server of our own: a desktop without one has none on purpose.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return "no PulseAudio server (" +
               std::string(pa_strerror(pa_context_errno(connection->context_))) + ")";
    }
    // pa_context_connect only begins the connection; the state changes that complete it are
    // delivered once the loop runs.
    if (pa_threaded_mainloop_start(connection->loop_) < 0)
        return std::string("PulseAudio main loop did not start");

    // With the lock held, the state callback cannot run between reading the state and waiting, so
    // no change is missed; the wait releases the lock while it sleeps. The Lock is declared after
    // `connection`, so it is released before a discarded connection's destructor stops the loop.
    Lock lock(*connection);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(connection->context_);
        if (state == PA_CONTEXT_READY) break;
        // FAILED and TERMINATED are not good states; anything earlier than READY keeps waiting.
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return "no PulseAudio server (" + connection->lastError() + ")";
        }
        // The state callback wakes this wait.
        pa_threaded_mainloop_wait(connection->loop_);
    }
    return connection;
}

// The loop stops first so no callback runs while the context is torn down; the loop is freed last
// because the context was built on its API.
PulseConnection::~PulseConnection() {
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

// Runs on the loop's thread with the lock held; lostReported_ keeps the lost handler to one call
// even if FAILED is followed by TERMINATED. Every state change wakes waiters so connect() and
// finish() look again.
void PulseConnection::onState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) &&
        !connection->lostReported_) {
        connection->lostReported_ = true;
        if (connection->lostHandler_) connection->lostHandler_();
    }
    connection->wake();
}

void PulseConnection::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                              void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (connection->eventHandler_) connection->eventHandler_(type, index);
}

// Needs the lock held. Any wake() ends a wait, so the loop simply checks the operation's state
// again; when the context drops, the operation is cancelled because its callback may never come.
// True only when the operation finished and the context is still ready; a null operation (the
// request could not be sent) is false.
bool PulseConnection::finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!ready()) {
            pa_operation_cancel(operation);
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done && ready();
}

bool PulseConnection::ready() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::lastError() const {
    return pa_strerror(pa_context_errno(context_));
}

std::optional<PulseConnection::ServerInfo> PulseConnection::serverInfo() {
    // The request lives on this stack frame; finish() returns only once the operation is done or
    // cancelled.
    struct Request {
        PulseConnection* connection;
        ServerInfo info;
    } request{this, {}};
    auto* operation = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* r = static_cast<Request*>(data);
            if (info != nullptr) {
                // Null strings from the server become empty strings.
                r->info.name = info->server_name ? info->server_name : "";
                r->info.version = info->server_version ? info->server_version : "";
                r->info.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
                r->info.defaultSourceName =
                    info->default_source_name ? info->default_source_name : "";
                r->info.sampleRate = info->sample_spec.rate;
            }
            r->connection->wake();
        },
        &request);
    if (!finish(operation)) return std::nullopt;
    return request.info;
}

void PulseConnection::setLostHandler(std::function<void()> handler) {
    Lock lock(*this);
    lostHandler_ = std::move(handler);
}

// The handler is stored before the subscription is sent, so events arriving as soon as the server
// accepts it are not dropped.
bool PulseConnection::subscribe(
    pa_subscription_mask_t mask,
    std::function<void(pa_subscription_event_type_t, std::uint32_t)> handler) {
    Lock lock(*this);
    eventHandler_ = std::move(handler);
    return finish(pa_context_subscribe(
        context_, mask,
        [](pa_context*, int, void* self) { static_cast<PulseConnection*>(self)->wake(); }, this));
}

// pa_rtclock_now gives microseconds, scaled here to nanoseconds. The latency is subtracted only
// when it is known, non-negative and smaller than now: at now 5,000,000 µs and latency 20,000 µs
// the result is 4,980,000,000 ns; an unknown latency leaves plain now.
std::uint64_t unreadCaptureNanos(pa_stream* stream) {
    pa_usec_t latency = 0;
    int negative = 0;
    std::uint64_t host = pa_rtclock_now() * 1000ULL;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0 && negative == 0 &&
        latency * 1000ULL < host) {
        host -= latency * 1000ULL;
    }
    return host;
}

}  // namespace quorel
