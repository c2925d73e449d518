/*
 * Linear searches over a snapshot's nodes, giving the first match by id or by node.name, or null
 * when none matches.
 */
#include "pipewire/graph_snapshot.h"

namespace quorel {

const GraphNode* GraphSnapshot::findNode(uint32_t id) const {
    for (const auto& node : nodes)
        if (node.id == id) return &node;
    return nullptr;
}

const GraphNode* GraphSnapshot::findNodeByName(std::string_view name) const {
    for (const auto& node : nodes)
        if (node.name() == name) return &node;
    return nullptr;
}

}  // namespace quorel
