#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pipewire/audio_graph.h"

namespace quorel {

struct ObserverList;

// The audio graph read from the PipeWire registry. It keeps one connection open and a live model
// of every node (bound for its info: all properties and the state), every client (for the process
// id of native clients) and the "default" metadata, updated by the server's events. A snapshot is a
// round trip or two plus a copy, so polling every couple of seconds is cheap.
//
// It connects on first use and reconnects on the next call after the server went away; nothing
// blocks longer than the time-out (no server: an error at once; a server that does not answer:
// an error after the time-out).
//
// Threads: snapshot(), watch() and unwatch() may be called from any thread (calls are serialised),
// but not from inside an observer. Observers run on the graph's own event thread, one at a time,
// with its lock held: they must return quickly and must not take a lock that another thread holds
// while it calls into this graph.
class PipeWireGraph final : public AudioGraph {
  public:
    struct Options {
        std::string name = "quorel";  // application.name of the connection
        std::chrono::milliseconds timeout{2000};
    };
    PipeWireGraph();
    explicit PipeWireGraph(Options options);
    ~PipeWireGraph() override;
    PipeWireGraph(const PipeWireGraph&) = delete;
    PipeWireGraph& operator=(const PipeWireGraph&) = delete;

    Expected<GraphSnapshot, std::string> snapshot() override;
    Expected<ObserverId, std::string> watch(Observer observer) override;
    void unwatch(ObserverId id) override;

    // Whether the connection is open now (it may still fail at the next call).
    bool connected() const;

  private:
    class Model;
    std::optional<std::string> ensureModel();  // callMutex_ held

    Options options_;
    mutable std::mutex callMutex_;  // serialises the public calls (not held by observers)
    std::unique_ptr<ObserverList> observers_;
    std::unique_ptr<Model> model_;
};

}  // namespace quorel
