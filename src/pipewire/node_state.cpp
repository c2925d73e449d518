/*
 * Maps each node state to its lowercase name; `unknown`, and any value outside the listed
 * enumerators, falls through to "unknown".
 */
#include "pipewire/node_state.h"

namespace quorel {

std::string_view nodeStateName(NodeState state) {
    switch (state) {
        case NodeState::error:
            return "error";
        case NodeState::creating:
            return "creating";
        case NodeState::suspended:
            return "suspended";
        case NodeState::idle:
            return "idle";
        case NodeState::running:
            return "running";
        case NodeState::unknown:
            break;
    }
    return "unknown";
}

}  // namespace quorel
