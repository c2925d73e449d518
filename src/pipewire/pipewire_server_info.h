#pragma once

#include <string>

#include "core/util/expected.h"

namespace quorel {

// What the PipeWire daemon says about itself, and whether it runs the desktop's sound: a daemon
// can run for screen sharing alone beside another sound server, and then has no audio devices.
struct PipeWireServerInfo {
    std::string version;               // the daemon's version, "0.3.65"
    bool managesAudioDevices = false;  // it has at least one audio source or sink node

    // Connects, reads the core's information and the graph once; the error says why not (no
    // daemon running, for example).
    static Expected<PipeWireServerInfo, std::string> read();
};

}  // namespace quorel
