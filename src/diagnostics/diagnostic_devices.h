#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/input_device.h"
#include "core/recording/device_ref.h"

namespace quorel {

// The sound server's devices as the diagnostics see them at one moment: the microphones in the
// server's order, and the defaults.
struct DiagnosticDevices {
    std::vector<InputDevice> inputs;
    std::optional<std::string> defaultInputUid;
    std::optional<DeviceRef> defaultOutput;  // name "?" when it has none

    // The input with exactly this UID.
    const InputDevice* inputWithUid(const std::string& uid) const {
        for (const auto& device : inputs) {
            if (device.uid == uid) return &device;
        }
        return nullptr;
    }
};

}  // namespace quorel
