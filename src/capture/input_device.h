#pragma once

#include <cstdint>
#include <string>

namespace quorel {

// A microphone the sound server offers. On PipeWire `id` is the node's global id, `uid` its
// `node.name` (stable across restarts) and `name` its `node.description`.
struct InputDevice {
    uint32_t id = 0;
    std::string uid;
    std::string name;
    int inputChannels = 0;

    bool operator==(const InputDevice&) const = default;
};

}  // namespace quorel
