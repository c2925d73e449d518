#pragma once

#include <string_view>

namespace quorel {

// What a node is doing, as the sound server's node info says. `unknown` until the info arrived.
enum class NodeState { error, creating, suspended, idle, running, unknown };

// "error", "creating", "suspended", "idle", "running", "unknown".
std::string_view nodeStateName(NodeState state);

}  // namespace quorel
