/*
 * Keeps a thread that reads the microphones again whenever the server reports a change and calls
 * the change handler when the reading differs. create() takes the first reading before starting
 * the thread, so last_ begins set. connectionMutex_ serialises connecting and reading between
 * callers and the thread; mutex_ and wake_ carry the stale, lost and stopping flags set from
 * PulseAudio's loop thread and the destructor; the recursive handlerMutex_ serialises handler
 * calls and replacement.
 */
#include "pulse/pulse_input_device_source.h"

#include <pthread.h>

#include <chrono>

#include "pulse/pulse_connection.h"
#include "pulse/pulse_devices.h"

namespace quorel {

PulseInputDeviceSource::PulseInputDeviceSource() = default;

Expected<std::unique_ptr<PulseInputDeviceSource>, std::string> PulseInputDeviceSource::create() {
    std::unique_ptr<PulseInputDeviceSource> source(new PulseInputDeviceSource());
    auto first = source->read();
    if (!first) return first.error();
    source->last_ = std::move(first.value());
    // The raw pointer stays valid because the destructor joins the thread before any member goes.
    source->thread_ = std::thread([raw = source.get()] { raw->run(); });
    return source;
}

// stopping_ is set under mutex_ so the thread's wait predicate sees it; the thread is joined
// before the connection is dropped, since it may be inside read().
PulseInputDeviceSource::~PulseInputDeviceSource() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(connectionMutex_);
    connection_.reset();
}

// Needs connectionMutex_ held. A ready connection is reused; otherwise it is dropped and a new one
// made. Returns no error on success.
std::optional<std::string> PulseInputDeviceSource::connectLocked() {
    if (connection_) {
        PulseConnection::Lock lock(*connection_);
        if (connection_->ready()) return std::nullopt;
    }
    connection_.reset();
    auto connection = PulseConnection::connect("quorel-devices");
    if (!connection) return connection.error();
    // The lost handler is installed before subscribing, so a failure during the subscription is
    // still heard.
    connection.value()->setLostHandler([this] {
        {
            std::lock_guard lock(mutex_);
            lost_ = true;
        }
        wake_.notify_all();
    });
    const bool subscribed = connection.value()->subscribe(
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        [this](pa_subscription_event_type_t, std::uint32_t) { markStale(); });
    // On refusal the new connection is destroyed on return and connection_ stays null, so the next
    // read() connects afresh.
    if (!subscribed) return std::string("the PulseAudio server refused device events");
    connection_ = std::move(connection.value());
    return std::nullopt;
}

Expected<PulseInputDeviceSource::Reading, std::string> PulseInputDeviceSource::read() {
    std::lock_guard lock(connectionMutex_);
    if (auto error = connectLocked()) return *error;
    auto list = readPulseDevices(*connection_);
    if (!list) return list.error();
    return Reading{std::move(list->inputs), std::move(list->defaultInputUid)};
}

Expected<std::vector<InputDevice>, std::string> PulseInputDeviceSource::inputDevices() {
    auto reading = read();
    if (!reading) return reading.error();
    return std::move(reading->inputs);
}

Expected<std::optional<std::string>, std::string> PulseInputDeviceSource::defaultInputUid() {
    auto reading = read();
    if (!reading) return reading.error();
    return std::move(reading->defaultInputUid);
}

void PulseInputDeviceSource::setChangeHandler(ChangeHandler handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

void PulseInputDeviceSource::markStale() {
    {
        std::lock_guard lock(mutex_);
        stale_ = true;
    }
    wake_.notify_all();
}

void PulseInputDeviceSource::run() {
    pthread_setname_np(pthread_self(), "Quorel devices");
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Without a connection (or a readable list) the thread looks again every second.
            const bool retrying = lost_ || !last_;
            if (retrying) {
                wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; });
            } else {
                wake_.wait(lock, [&] { return stopping_ || stale_ || lost_; });
            }
            if (stopping_) return;
            // Flags are cleared before reading, so an event arriving during read() marks the
            // reading stale again and causes another pass.
            stale_ = false;
            lost_ = false;
        }
        auto reading = read();
        std::optional<Reading> now;
        if (reading) now = std::move(reading.value());
        // Two failed readings in a row are both empty and equal, so the handler is not called
        // again; readings compare devices and default input field by field.
        if (now == last_) continue;
        last_ = std::move(now);
        // A failed reading sets lost_ so the next wait is the one-second retry.
        if (!last_) {
            std::lock_guard lock(mutex_);
            lost_ = true;
        }
        std::lock_guard lock(handlerMutex_);
        if (handler_) handler_();
    }
}

}  // namespace quorel
