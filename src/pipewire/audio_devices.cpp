/*
 * Derives the microphone list and the default input and output devices from a snapshot of the
 * sound server's graph. Each instance method takes its own fresh snapshot, forwards a snapshot
 * error unchanged, and then applies the matching static rule. read() uses one snapshot for all
 * three parts, so its answers agree with each other, while three separate calls may each see a
 * different graph. The static functions ending in In need no server.
 */
#include "pipewire/audio_devices.h"

#include <charconv>

namespace quorel {

namespace {

// The whole property must be a positive decimal number: "2" gives 2, while "", "2ch" or "0" give
// nullopt, which drops the node from the list.
std::optional<int> channelCount(const GraphNode& node) {
    const std::string_view text = node.property("audio.channels");
    int channels = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channels);
    if (error != std::errc() || end != text.data() + text.size() || channels <= 0)
        return std::nullopt;
    return channels;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool AudioDevices::isOwnNodeName(std::string_view nodeName) {
    // Both checks are needed because kOwnDevicePrefix does not begin with kOwnNodePrefix.
    return startsWith(nodeName, kOwnNodePrefix) || startsWith(nodeName, kOwnDevicePrefix);
}

bool AudioDevices::isMonitor(const GraphNode& node) {
    // Any one of three signs marks a monitor: the device class, the capture-sink flag of a stream,
    // or a node name ending in ".monitor".
    return node.property("device.class") == "monitor" ||
           node.property("stream.capture.sink") == "true" || endsWith(node.name(), ".monitor");
}

std::vector<InputDevice> AudioDevices::inputDevicesIn(const GraphSnapshot& snapshot) {
    std::vector<InputDevice> devices;
    for (const auto& node : snapshot.nodes) {
        // Monitors of sinks share the Audio/Source class, so they are removed here together with
        // every other class.
        if (node.mediaClass != "Audio/Source" || isMonitor(node)) continue;
        const auto channels = channelCount(node);
        if (!channels || node.name().empty() || node.description().empty() ||
            isOwnNodeName(node.name()))
            continue;
        devices.push_back(InputDevice{node.id, std::string(node.name()),
                                      std::string(node.description()), *channels});
    }
    return devices;
}

std::optional<std::string> AudioDevices::defaultInputUidIn(const GraphSnapshot& snapshot) {
    // An empty default name is reported as no default.
    if (snapshot.defaults.audioSource.empty()) return std::nullopt;
    return snapshot.defaults.audioSource;
}

std::optional<AudioOutput> AudioDevices::defaultOutputIn(const GraphSnapshot& snapshot) {
    const std::string& uid = snapshot.defaults.audioSink;
    if (uid.empty()) return std::nullopt;
    // Starts with id 0 and the uid as both uid and name. If a node of that name exists, its id
    // replaces the 0, and its description replaces the name when non-empty. A default that names a
    // node no longer present still yields an output, with id 0.
    AudioOutput output{0, uid, uid};
    if (const GraphNode* node = snapshot.findNodeByName(uid)) {
        output.id = node->id;
        if (!node->description().empty()) output.name = std::string(node->description());
    }
    return output;
}

AudioDeviceList AudioDevices::listIn(const GraphSnapshot& snapshot) {
    return AudioDeviceList{inputDevicesIn(snapshot), defaultInputUidIn(snapshot),
                           defaultOutputIn(snapshot)};
}

Expected<std::vector<InputDevice>, std::string> AudioDevices::inputDevices() const {
    auto snapshot = graph_.snapshot();
    if (!snapshot) return snapshot.error();
    return inputDevicesIn(*snapshot);
}

Expected<std::optional<std::string>, std::string> AudioDevices::defaultInputUid() const {
    auto snapshot = graph_.snapshot();
    if (!snapshot) return snapshot.error();
    return defaultInputUidIn(*snapshot);
}

Expected<std::optional<AudioOutput>, std::string> AudioDevices::defaultOutput() const {
    auto snapshot = graph_.snapshot();
    if (!snapshot) return snapshot.error();
    return defaultOutputIn(*snapshot);
}

Expected<AudioDeviceList, std::string> AudioDevices::read() const {
    auto snapshot = graph_.snapshot();
    if (!snapshot) return snapshot.error();
    return listIn(*snapshot);
}

}  // namespace quorel
