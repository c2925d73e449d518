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
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::string millisecondsText(std::chrono::milliseconds timeout) {
    return std::to_string(timeout.count()) + " ms";
}

// Whether the answer `done` covers the request `sent` (both async results; sequence numbers wrap).
bool covers(int done, int sent) {
    if (done < 0) return false;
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
        if (id != PW_ID_CORE) return;
        connection->lastDone_ = seq;
        connection->wakeWaiters();
    }

    static void error(void* data, uint32_t id, int, int result, const char* message) {
        auto* connection = static_cast<Listener*>(data)->owner;
        // Errors about other objects belong to whoever made them; a broken pipe is the server gone.
        if (id != PW_ID_CORE || result != -EPIPE) return;
        connection->fail(
            "The PipeWire sound server closed the connection (" +
            std::string(message != nullptr && *message != '\0' ? message : std::strerror(EPIPE)) +
            ").");
    }
};

void PipeWireConnection::fail(const std::string& reason) {
    if (!connected_.exchange(false)) return;
    {
        std::lock_guard guard(failureMutex_);
        failure_ = reason;
    }
    if (failureHandler_) failureHandler_(reason);
    wakeWaiters();
}

Expected<std::unique_ptr<PipeWireConnection>, std::string> PipeWireConnection::open(
    const Options& options) {
    initialiseLibrary();
    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection());
    connection->loop_ = pw_thread_loop_new(options.name.c_str(), nullptr);
    if (connection->loop_ == nullptr)
        return "Could not start the sound server connection's thread (" +
               std::string(std::strerror(errno)) + ").";
    connection->context_ =
        pw_context_new(pw_thread_loop_get_loop(connection->loop_),
                       pw_properties_new(PW_KEY_APP_NAME, options.name.c_str(), nullptr), 0);
    if (connection->context_ == nullptr)
        return "Could not set up the PipeWire client (" + std::string(std::strerror(errno)) + ").";
    if (pw_thread_loop_start(connection->loop_) < 0)
        return "Could not start the sound server connection's thread (" +
               std::string(std::strerror(errno)) + ").";
    {
        auto held = connection->lock();
        connection->core_ = pw_context_connect(connection->context_, nullptr, 0);
        if (connection->core_ == nullptr) {
            const int error = errno;
            return "No PipeWire sound server is running (could not connect: " +
                   std::string(std::strerror(error)) + ").";
        }
        connection->listener_ = std::make_unique<Listener>();
        connection->listener_->owner = connection.get();
        connection->listener_->coreEvents.version = PW_VERSION_CORE_EVENTS;
        connection->listener_->coreEvents.done = &Listener::done;
        connection->listener_->coreEvents.error = &Listener::error;
        pw_core_add_listener(connection->core_, &connection->listener_->coreHook,
                             &connection->listener_->coreEvents, connection->listener_.get());
        connection->connected_ = true;
    }
    if (auto failed = connection->roundTrip(options.timeout)) return *failed;
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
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

void PipeWireConnection::wakeWaiters() {
    pw_thread_loop_signal(loop_, false);
}

void PipeWireConnection::onFailure(std::function<void(const std::string&)> handler) {
    auto held = lock();
    failureHandler_ = std::move(handler);
}

bool PipeWireConnection::waitOnce(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    timespec until{};
    pw_thread_loop_get_time(loop_, &until,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    pw_thread_loop_timed_wait_full(loop_, &until);
    return true;
}

std::optional<std::string> PipeWireConnection::roundTrip(std::chrono::milliseconds timeout) {
    if (inEventThread())
        return "A round trip to the sound server was asked for on its own event thread.";
    auto held = lock();
    if (!connected_) return failure();
    const int sent = pw_core_sync(core_, PW_ID_CORE, 0);
    if (sent < 0)
        return "Could not send a request to the sound server (" + std::string(spa_strerror(sent)) +
               ").";
    const bool answered = wait([&] { return !connected_ || covers(lastDone_, sent); },
                               std::chrono::steady_clock::now() + timeout);
    if (!connected_) return failure();
    if (!answered)
        return "The PipeWire sound server did not answer within " + millisecondsText(timeout) + ".";
    return std::nullopt;
}

}  // namespace quorel
