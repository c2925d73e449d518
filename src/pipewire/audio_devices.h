#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/input_device.h"
#include "core/util/expected.h"
#include "pipewire/audio_graph.h"
#include "pipewire/audio_output.h"

namespace quorel {

// The microphones and the default devices, read from one graph snapshot.
struct AudioDeviceList {
    std::vector<InputDevice> inputs;
    std::optional<std::string> defaultInputUid;  // node.name of the default source, when set
    std::optional<AudioOutput> defaultOutput;    // the default sink, when set
};

// Microphones as the sound server offers them. A microphone is an "Audio/Source" node that is not a
// monitor of a sink and not one of Quorel's own nodes; uid = node.name, name = node.description,
// inputChannels = audio.channels (nodes without a readable, positive channel count or without name
// or description are left out); in the order the server announced them.
class AudioDevices {
  public:
    // Quorel's own nodes have names beginning with this (streams "quorel.microphone", …).
    static constexpr std::string_view kOwnNodePrefix = "quorel";
    // Names of the application's own devices on other platforms; never listed either.
    static constexpr std::string_view kOwnDevicePrefix = "ai.tarnwick.quorel";

    explicit AudioDevices(AudioGraph& graph) : graph_(graph) {}

    Expected<std::vector<InputDevice>, std::string> inputDevices() const;
    Expected<std::optional<std::string>, std::string> defaultInputUid() const;
    Expected<std::optional<AudioOutput>, std::string> defaultOutput() const;
    Expected<AudioDeviceList, std::string> read() const;

    // The same rules on a reading already taken (no server needed).
    static std::vector<InputDevice> inputDevicesIn(const GraphSnapshot& snapshot);
    static std::optional<std::string> defaultInputUidIn(const GraphSnapshot& snapshot);
    static std::optional<AudioOutput> defaultOutputIn(const GraphSnapshot& snapshot);
    static AudioDeviceList listIn(const GraphSnapshot& snapshot);
    static bool isOwnNodeName(std::string_view nodeName);
    static bool isMonitor(const GraphNode& node);

  private:
    AudioGraph& graph_;
};

}  // namespace quorel
