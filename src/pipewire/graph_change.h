#pragma once

#include <cstdint>
#include <string>

#include "pipewire/graph_defaults.h"
#include "pipewire/node_state.h"

namespace quorel {

// A change in the audio graph, as an AudioGraph observer hears it.
struct GraphChange {
    enum class Kind {
        nodeAdded,         // nodeId, nodeName, mediaClass (from the registry)
        nodeRemoved,       // nodeId, nodeName, mediaClass (the last known ones)
        nodeStateChanged,  // nodeId, nodeName, mediaClass, state
        defaultsChanged,   // defaults (all four, after the change)
        disconnected,      // message: the sound server closed the connection or failed
    };
    Kind kind = Kind::nodeAdded;
    uint32_t nodeId = 0;
    std::string nodeName;
    std::string mediaClass;
    NodeState state = NodeState::unknown;
    GraphDefaults defaults;
    std::string message;
};

}  // namespace quorel
