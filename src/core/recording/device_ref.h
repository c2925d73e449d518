#pragma once

#include <string>

namespace quorel {

// An audio device as recorded in a manifest.
struct DeviceRef {
    std::string name;
    std::string uid;
    bool operator==(const DeviceRef&) const = default;
};

}  // namespace quorel
