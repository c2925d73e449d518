#include "pipewire/pipewire_input_device_source.h"

#include <pthread.h>

#include <chrono>
#include <string_view>

#include "pipewire/audio_devices.h"
#include "pipewire/pipewire_graph.h"

namespace quorel {

namespace {

// How long the thread waits before reading a graph again that could not be read.
constexpr std::chrono::seconds kRetryInterval{1};

}  // namespace

Expected<std::unique_ptr<PipeWireInputDeviceSource>, std::string>
PipeWireInputDeviceSource::create() {
    PipeWireGraph::Options options;
    options.name = "quorel-devices";
    return create(std::make_unique<PipeWireGraph>(options));
}

Expected<std::unique_ptr<PipeWireInputDeviceSource>, std::string> PipeWireInputDeviceSource::create(
    std::unique_ptr<AudioGraph> graph) {
    std::unique_ptr<PipeWireInputDeviceSource> source(
        new PipeWireInputDeviceSource(std::move(graph)));
    // Watching first: a change between the first reading and the start of the thread only makes
    // the thread read once more.
    auto observer = source->graph_->watch([raw = source.get()](const GraphChange& change) {
        if (mayChangeInputs(change)) raw->markStale();
    });
    if (!observer) return observer.error();
    source->observer_ = *observer;
    auto snapshot = source->graph_->snapshot();
    if (!snapshot) return snapshot.error();
    const AudioDeviceList list = AudioDevices::listIn(*snapshot);
    source->last_ = Reading{list.inputs, list.defaultInputUid};
    source->thread_ = std::thread([raw = source.get()] { raw->run(); });
    return source;
}

PipeWireInputDeviceSource::PipeWireInputDeviceSource(std::unique_ptr<AudioGraph> graph)
    : graph_(std::move(graph)) {}

PipeWireInputDeviceSource::~PipeWireInputDeviceSource() {
    // The observer first (unwatch waits for a running call), then the thread, then the graph.
    if (observer_) graph_->unwatch(*observer_);
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

Expected<std::vector<InputDevice>, std::string> PipeWireInputDeviceSource::inputDevices() {
    return AudioDevices(*graph_).inputDevices();
}

Expected<std::optional<std::string>, std::string> PipeWireInputDeviceSource::defaultInputUid() {
    return AudioDevices(*graph_).defaultInputUid();
}

void PipeWireInputDeviceSource::setChangeHandler(ChangeHandler handler) {
    std::lock_guard guard(handlerMutex_);
    handler_ = std::move(handler);
}

bool PipeWireInputDeviceSource::mayChangeInputs(const GraphChange& change) {
    switch (change.kind) {
        case GraphChange::Kind::nodeAdded:
        case GraphChange::Kind::nodeRemoved: {
            // Microphones are "Audio/Source" nodes; a node whose class the registry did not say
            // is read to be sure. Streams, sinks and filters cannot change the list.
            const std::string_view mediaClass = change.mediaClass;
            return mediaClass.empty() || mediaClass.starts_with("Audio/Source");
        }
        case GraphChange::Kind::defaultsChanged:
        case GraphChange::Kind::disconnected:
            return true;
        case GraphChange::Kind::nodeStateChanged:
            return false;
    }
    return true;
}

std::optional<PipeWireInputDeviceSource::Reading> PipeWireInputDeviceSource::read() {
    auto snapshot = graph_->snapshot();
    if (!snapshot) return std::nullopt;
    AudioDeviceList list = AudioDevices::listIn(*snapshot);
    return Reading{std::move(list.inputs), std::move(list.defaultInputUid)};
}

void PipeWireInputDeviceSource::markStale() {
    {
        std::lock_guard guard(mutex_);
        stale_ = true;
    }
    wake_.notify_all();
}

void PipeWireInputDeviceSource::run() {
    pthread_setname_np(pthread_self(), "Quorel devices");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (last_) {
            wake_.wait(lock, [&] { return stale_ || stopping_; });
        } else {
            // Nothing marks the reading stale while the server is gone: try again now and then
            // (reading reconnects the graph).
            wake_.wait_for(lock, kRetryInterval, [&] { return stale_ || stopping_; });
        }
        if (stopping_) break;
        stale_ = false;
        lock.unlock();
        std::optional<Reading> reading = read();
        const bool changed = reading != last_;
        last_ = std::move(reading);
        if (changed) report();
        lock.lock();
    }
}

void PipeWireInputDeviceSource::report() {
    std::lock_guard guard(handlerMutex_);
    if (!handler_) return;
    const ChangeHandler handler = handler_;  // the handler may replace itself
    handler();
}

}  // namespace quorel
