#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/util/expected.h"
#include "pipewire/graph_change.h"
#include "pipewire/graph_snapshot.h"

namespace quorel {

// The sound server's graph of nodes, read as a whole or watched for changes. PipeWireGraph is the
// real one; logic above it (device lists, meeting detection, capture supervision) takes this
// interface so tests can hand it other graphs or failures.
class AudioGraph {
  public:
    using Observer = std::function<void(const GraphChange&)>;
    using ObserverId = uint64_t;

    virtual ~AudioGraph() = default;

    // A fresh reading: everything the server had announced when the call began is in it.
    // The error is a sentence for the user (for example when no sound server is running).
    virtual Expected<GraphSnapshot, std::string> snapshot() = 0;

    // Calls `observer` for every later change (see the implementation for the thread it runs on).
    // Connects first when needed; the error says why that failed.
    virtual Expected<ObserverId, std::string> watch(Observer observer) = 0;
    // After it returns the observer is not called again (unless called from inside that observer,
    // which is allowed and stops the calls after the current one).
    virtual void unwatch(ObserverId id) = 0;
};

}  // namespace quorel
