#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pipewire/node_state.h"

namespace quorel {

// Properties of a sound-server object, as text ("node.name" → "ci_mic").
using PropertyMap = std::map<std::string, std::string, std::less<>>;

// One node of the audio graph (a device, a stream of an application, a filter) at one reading.
struct GraphNode {
    uint32_t id = 0;         // global id; reused by the server after the node is gone
    std::string mediaClass;  // "Audio/Source", "Audio/Sink", "Stream/Input/Audio", …; may be empty
    PropertyMap
        properties;  // every property of the node (from its info; the registry's subset before)
    NodeState state = NodeState::unknown;
    std::string error;                 // the node's error text when state is `error`
    std::optional<uint32_t> clientId;  // "client.id": the connection that made the node
    PropertyMap clientProperties;      // that client's properties (empty when unknown)

    // The property's value, or "" when the node does not have it.
    std::string_view property(std::string_view key) const;
    std::string_view clientProperty(std::string_view key) const;
    std::string_view name() const { return property("node.name"); }
    std::string_view description() const { return property("node.description"); }
    // "application.process.id" of the node, else of its client (native PipeWire clients carry it
    // there). Absent when neither has a positive number. Never "pipewire.sec.pid": for PulseAudio
    // clients that is the pipewire-pulse process, not the application.
    std::optional<int> processId() const;
    // "application.process.binary" of the node, else of its client; "" when neither has it.
    std::string_view processBinary() const;
    // "node.virtual" is true: made by the server itself, such as a virtual device and the internal
    // capture stream of a remapped or loopback source (its client is the server process, not an
    // application), never an application's stream.
    bool isVirtual() const { return property("node.virtual") == "true"; }

    bool operator==(const GraphNode&) const = default;
};

}  // namespace quorel
