#include "pipewire/pipewire_graph.h"

#include <map>
#include <vector>

#include "pipewire/graph_model.h"
#include "pipewire/pipewire_connection.h"

namespace quorel {

// Observers of a graph; shared by the graph and its current model. Calls hold the recursive mutex,
// so unwatch() waits for a running call and may be used from inside an observer.
struct ObserverList {
    std::recursive_mutex mutex;
    std::map<AudioGraph::ObserverId, AudioGraph::Observer> observers;
    AudioGraph::ObserverId nextId = 1;

    void emit(const GraphChange& change) {
        std::lock_guard guard(mutex);
        std::vector<AudioGraph::ObserverId> ids;
        for (const auto& entry : observers) ids.push_back(entry.first);
        for (const auto id : ids) {
            const auto found = observers.find(id);
            if (found == observers.end()) continue;
            const AudioGraph::Observer observer = found->second;  // it may unwatch itself
            observer(change);
        }
    }
};

// A connection and the model of its registry; replaced as a whole when the connection breaks.
class PipeWireGraph::Model {
  public:
    Model(std::unique_ptr<PipeWireConnection> connection, ObserverList& observers)
        : connection_(std::move(connection)),
          graph_(*connection_,
                 [&observers](const GraphChange& change) { observers.emit(change); }) {
        auto held = connection_->lock();
        graph_.refreshDefaultsWhenClientsLeave();
    }

    bool connected() const { return connection_->connected(); }
    std::optional<std::string> refresh(std::chrono::milliseconds timeout) {
        return graph_.refresh(timeout);
    }
    GraphSnapshot copy() const { return graph_.copy(); }

  private:
    std::unique_ptr<PipeWireConnection> connection_;
    GraphModel graph_;  // destroyed before the connection
};

PipeWireGraph::PipeWireGraph() : PipeWireGraph(Options{}) {}

PipeWireGraph::PipeWireGraph(Options options)
    : options_(std::move(options)), observers_(std::make_unique<ObserverList>()) {}

PipeWireGraph::~PipeWireGraph() {
    std::lock_guard guard(callMutex_);
    model_.reset();
}

std::optional<std::string> PipeWireGraph::ensureModel() {
    if (model_ && model_->connected()) return std::nullopt;
    model_.reset();
    PipeWireConnection::Options options;
    options.name = options_.name;
    options.timeout = options_.timeout;
    auto connection = PipeWireConnection::open(options);
    if (!connection) return connection.error();
    model_ = std::make_unique<Model>(std::move(connection).value(), *observers_);
    if (auto failed = model_->refresh(options_.timeout)) {
        model_.reset();
        return failed;
    }
    return std::nullopt;
}

Expected<GraphSnapshot, std::string> PipeWireGraph::snapshot() {
    std::lock_guard guard(callMutex_);
    // A connection that broke since the last call is replaced once: a restarted server is read at
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = !model_ || !model_->connected();
        if (auto failed = ensureModel()) return *failed;
        if (fresh) return model_->copy();
        if (auto failed = model_->refresh(options_.timeout)) {
            if (model_->connected()) return *failed;  // a time-out: do not hammer the server
            model_.reset();
            continue;
        }
        return model_->copy();
    }
    return std::string("The PipeWire sound server closed the connection.");
}

Expected<AudioGraph::ObserverId, std::string> PipeWireGraph::watch(Observer observer) {
    {
        std::lock_guard guard(callMutex_);
        if (auto failed = ensureModel()) return *failed;
    }
    std::lock_guard guard(observers_->mutex);
    const ObserverId id = observers_->nextId++;
    observers_->observers.emplace(id, std::move(observer));
    return id;
}

void PipeWireGraph::unwatch(ObserverId id) {
    std::lock_guard guard(observers_->mutex);
    observers_->observers.erase(id);
}

bool PipeWireGraph::connected() const {
    std::lock_guard guard(callMutex_);
    return model_ && model_->connected();
}

}  // namespace quorel
