#pragma once

#include <string_view>
#include <vector>

#include "pipewire/graph_defaults.h"
#include "pipewire/graph_node.h"

namespace quorel {

// One reading of the audio graph: every node in the order the server announced them, and the
// defaults.
struct GraphSnapshot {
    std::vector<GraphNode> nodes;
    GraphDefaults defaults;

    const GraphNode* findNode(uint32_t id) const;
    // The first node with this node.name (names are unique in practice, not by rule).
    const GraphNode* findNodeByName(std::string_view name) const;
};

}  // namespace quorel
