/*
 * Opens a connection to the PipeWire server on an event thread of its own and tracks whether the
 * server is still there. connect builds the thread loop and a context (the real-time configuration
 * first when asked, the plain one otherwise), starts the thread, then connects the core and hooks
 * a listener under the loop lock; open adds one round trip on top. The listener's done callback
 * records the latest sync answer and wakes waiters. Its error callback turns a broken or reset
 * pipe into fail, which clears connected_ once, stores the reason and calls the failure handler.
 */
#include "pipewire/pipewire_connection.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quorel {

namespace {

void initialiseLibrary() {
    static std::once_flag once;
    // call_once runs pw_init exactly once, even when several threads connect for the first time
    // together.
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::string millisecondsText(std::chrono::milliseconds timeout) {
    return std::to_string(timeout.count()) + " ms";
}

// Whether the answer `done` covers the request `sent` (both async results; sequence numbers wrap).
bool covers(int done, int sent) {
    // lastDone_ starts at -1, so before any answer nothing is covered.
    if (done < 0) return false;
    // The distance is taken modulo the sequence mask, so wrapping is harmless: sent 5 and done 7
    // give 2, which is covered; done 3 gives a masked value near the mask, over half of it, which
    // is not covered.
    const int distance =
        (SPA_RESULT_ASYNC_SEQ(done) - SPA_RESULT_ASYNC_SEQ(sent)) & SPA_ASYNC_SEQ_MASK;
    return distance < SPA_ASYNC_SEQ_MASK / 2;
}

}  // namespace

struct PipeWireConnection::Listener {
    PipeWireConnection* owner = nullptr;
    spa_hook coreHook{};
    pw_core_events coreEvents{};

    static void done(void* data, uint32_t id, int seq) {
        auto* connection = static_cast<Listener*>(data)->owner;
        // Only answers to syncs on the core object count; done events for other proxies carry
        // their own id.
        if (id != PW_ID_CORE) return;
        connection->lastDone_ = seq;
        connection->wakeWaiters();
    }

    static void error(void* data, uint32_t id, int, int result, const char* message) {
        auto* connection = static_cast<Listener*>(data)->owner;
        // Errors about other objects (such as a call on a node that has just gone) belong to
        // whoever made them; a broken or reset pipe is the server gone.
        if (id != PW_ID_CORE || (result != -EPIPE && result != -ECONNRESET)) return;
        // The server's message is preferred; a null or empty one falls back to the text of the
        // error code.
        connection->fail(message != nullptr && *message != '\0' ? message : spa_strerror(result));
    }
};

void PipeWireConnection::fail(const std::string& cause) {
    // The exchange lets only the first failure through, so failure_ and the handler keep its cause
    // and later pipe errors return here.
    if (!connected_.exchange(false)) return;
    const std::string reason = "The PipeWire sound server closed the connection (" + cause + ").";
    {
        std::lock_guard guard(failureMutex_);
        failure_ = reason;
        failureCause_ = cause;
    }
    // This runs on the event thread with the loop lock held, the same lock under which onFailure
    // replaces the handler.
    if (failureHandler_) failureHandler_(reason);
    // connected_ is already false, so a waiting roundTrip or wait sees it and returns the failure
    // instead of running out its time.
    wakeWaiters();
}

std::string PipeWireConnection::ConnectFailure::cause() const {
    // error holds a negative errno, the form spa_strerror reads.
    return spa_strerror(error);
}

std::string PipeWireConnection::ConnectFailure::sentence() const {
    switch (step) {
        case Step::thread:
            return "Could not start the sound server connection's thread (" + cause() + ").";
        case Step::client:
            return "Could not set up the PipeWire client (" + cause() + ").";
        case Step::server:
            break;
    }
    // Step::server, and any value not listed, ends up here.
    return "No PipeWire sound server is running (could not connect: " + cause() + ").";
}

Expected<std::unique_ptr<PipeWireConnection>, std::string> PipeWireConnection::open(
    const Options& options) {
    auto connection = connect(options);
    if (!connection) return connection.error().sentence();
    // A server that accepts the connection but never answers becomes an error within
    // options.timeout; the connection is destroyed on that return.
    if (auto failed = connection.value()->roundTrip(options.timeout)) return *failed;
    return std::move(connection).value();
}

Expected<std::unique_ptr<PipeWireConnection>, PipeWireConnection::ConnectFailure>
PipeWireConnection::connect(const Options& options) {
    using Step = ConnectFailure::Step;
    initialiseLibrary();
    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection());
    connection->loop_ = pw_thread_loop_new(options.name.c_str(), nullptr);
    // errno is read right after the failing call and negated into the negative form that cause()
    // expects.
    if (connection->loop_ == nullptr) return ConnectFailure{Step::thread, -errno};
    pw_loop* loop = pw_thread_loop_get_loop(connection->loop_);
    if (options.realtime) {
        connection->context_ =
            pw_context_new(loop,
                           pw_properties_new(PW_KEY_APP_NAME, options.name.c_str(),
                                             PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr),
                           0);
    }
    // Reached when real-time was not asked for, or when the real-time context could not be made.
    if (connection->context_ == nullptr) {
        connection->context_ = pw_context_new(
            loop, pw_properties_new(PW_KEY_APP_NAME, options.name.c_str(), nullptr), 0);
    }
    if (connection->context_ == nullptr) return ConnectFailure{Step::client, -errno};
    // The thread runs before the core connects; the lock taken below keeps it from dispatching
    // until the listener is hooked, so no core event arrives unheard.
    if (const int started = pw_thread_loop_start(connection->loop_); started < 0)
        return ConnectFailure{Step::thread, started};
    {
        auto held = connection->lock();
        connection->core_ = pw_context_connect(connection->context_, nullptr, 0);
        // held was declared after connection, so it unlocks before the connection's destructor
        // stops the thread.
        if (connection->core_ == nullptr) return ConnectFailure{Step::server, -errno};
        connection->listener_ = std::make_unique<Listener>();
        connection->listener_->owner = connection.get();
        connection->listener_->coreEvents.version = PW_VERSION_CORE_EVENTS;
        connection->listener_->coreEvents.done = &Listener::done;
        connection->listener_->coreEvents.error = &Listener::error;
        pw_core_add_listener(connection->core_, &connection->listener_->coreHook,
                             &connection->listener_->coreEvents, connection->listener_.get());
        // Set only once the listener exists, so any failure from here on goes through fail.
        connection->connected_ = true;
    }
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
    // Stopping joins the event thread, so no callback can touch listener_ or this object during
    // the teardown.
    if (loop_ != nullptr) pw_thread_loop_stop(loop_);
    // The event thread has ended: nothing runs concurrently with the teardown below.
    if (listener_) spa_hook_remove(&listener_->coreHook);
    if (core_ != nullptr) pw_core_disconnect(core_);
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

PipeWireConnection::Lock::Lock(pw_thread_loop* loop) : loop_(loop) {
    pw_thread_loop_lock(loop_);
}
PipeWireConnection::Lock::~Lock() {
    pw_thread_loop_unlock(loop_);
}

bool PipeWireConnection::inEventThread() const {
    return pw_thread_loop_in_thread(loop_);
}

std::string PipeWireConnection::failure() const {
    std::lock_guard guard(failureMutex_);
    return failure_;
}

std::string PipeWireConnection::failureCause() const {
    std::lock_guard guard(failureMutex_);
    return failureCause_;
}

void PipeWireConnection::wakeWaiters() {
    // False means the event thread does not wait for an accept; every thread in a timed wait is
    // woken.
    pw_thread_loop_signal(loop_, false);
}

void PipeWireConnection::onFailure(std::function<void(const std::string&)> handler) {
    auto held = lock();
    failureHandler_ = std::move(handler);
}

bool PipeWireConnection::waitOnce(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // Once the deadline has passed, wait makes one last ready() check and returns its answer.
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    timespec until{};
    pw_thread_loop_get_time(loop_, &until,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    // Whether the wait timed out or was woken, the loop in wait checks ready() and the deadline
    // again.
    pw_thread_loop_timed_wait_full(loop_, &until);
    return true;
}

std::optional<std::string> PipeWireConnection::roundTrip(std::chrono::milliseconds timeout) {
    // Waiting here would block the very thread that has to deliver the answer.
    if (inEventThread())
        return "A round trip to the sound server was asked for on its own event thread.";
    auto held = lock();
    // Already failed: the stored reason is returned without sending anything.
    if (!connected_) return failure();
    const int sent = pw_core_sync(core_, PW_ID_CORE, 0);
    if (sent < 0)
        return "Could not send a request to the sound server (" + std::string(spa_strerror(sent)) +
               ").";
    const bool answered = wait([&] { return !connected_ || covers(lastDone_, sent); },
                               std::chrono::steady_clock::now() + timeout);
    // The failure is checked before the time-out, so a connection that broke during the wait
    // reports the server's reason.
    if (!connected_) return failure();
    if (!answered)
        return "The PipeWire sound server did not answer within " + millisecondsText(timeout) + ".";
    return std::nullopt;
}

}  // namespace quorel
