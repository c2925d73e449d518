#pragma once

#include <ostream>
#include <vector>

#include "capture/input_device.h"

namespace quorel {

// The microphone list of "--list-mics".
struct MicList {
    // One line per device, in the given order: UID, a tab, the input channels + " ch", a tab,
    // the name. Nothing for no devices. Returns the exit code, 0.
    static int print(const std::vector<InputDevice>& devices, std::ostream& out);
};

}  // namespace quorel
