#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/input_device.h"
#include "core/util/expected.h"

namespace quorel {

class PulseConnection;

// The devices of a PulseAudio server at one moment. Microphones are its sources that are no sink's
// monitor: `id` is the source's index, `uid` its name (stable across restarts), `name` its
// description.
struct PulseDeviceList {
    struct Output {
        std::string uid;      // the sink's name
        std::string name;     // its description
        std::string monitor;  // the name of its monitor source
        std::uint32_t channels = 0;
    };

    std::vector<InputDevice> inputs;
    std::optional<std::string> defaultInputUid;  // absent when the default is no microphone
    std::optional<Output> defaultOutput;
    std::vector<Output> outputs;
    std::string serverName;
    std::string serverVersion;
    std::uint32_t sampleRate = 0;

    const Output* outputWithUid(const std::string& uid) const {
        for (const auto& output : outputs)
            if (output.uid == uid) return &output;
        return nullptr;
    }
};

// Reads the device list over a connection (takes the connection's lock; never call it from the
// connection's own callbacks). The error is a sentence.
Expected<PulseDeviceList, std::string> readPulseDevices(PulseConnection& connection);
// The same on a connection of its own, for one reading.
Expected<PulseDeviceList, std::string> readPulseDevices();

}  // namespace quorel
