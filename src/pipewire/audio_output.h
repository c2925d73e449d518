#pragma once

#include <cstdint>
#include <string>

namespace quorel {

// An output device (sink). `uid` is its node.name, `name` its node.description (the uid when it
// has none), `id` its global id (0 when the default names a node that is not there).
struct AudioOutput {
    uint32_t id = 0;
    std::string uid;
    std::string name;

    bool operator==(const AudioOutput&) const = default;
};

}  // namespace quorel
