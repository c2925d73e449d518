// The rules applied to one reading of the graph, on hand-made readings: the default-metadata value,
// a node's process, and which nodes are microphones.

#include <gtest/gtest.h>

#include "pipewire/audio_devices.h"
#include "pipewire/default_node_name.h"
#include "pipewire/graph_snapshot.h"

namespace quorel {
namespace {

// A name comes back only for a JSON object whose "name" is a non-empty string; spacing and extra
// keys are fine. An empty or numeric name, another key, an array, a bare word, a missing closing
// brace or empty input all give nullopt.
TEST(DefaultNodeName, ReadsTheNameOfTheJsonValue) {
    const struct {
        const char* value;
        std::optional<std::string> name;
    } cases[] = {
        {R"({"name":"ci_speakers"})", "ci_speakers"},
        {R"({ "name": "alsa_input.usb-Headset.mono" })", "alsa_input.usb-Headset.mono"},
        {R"({"name":"x","other":1})", "x"},
        {R"({"name":""})", std::nullopt},
        {R"({"name":3})", std::nullopt},
        {R"({"nick":"x"})", std::nullopt},
        {R"(["name"])", std::nullopt},
        {"ci_speakers", std::nullopt},
        {R"({"name":"x")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDefaultNodeName(c.value), c.name) << c.value;
}

// The node's application.process.id wins over its client's (42, not 77), and pipewire.sec.pid is
// never used. Values 0 and -5 give no pid, while an unparsable "12x" on the node falls through to
// the client's 13. The binary is read the same way and is empty when neither side carries one.
TEST(GraphNode, ProcessComesFromTheNodeElseItsClientNeverFromTheServerPid) {
    const struct {
        PropertyMap node, client;
        std::optional<int> pid;
        const char* binary;
    } cases[] = {
        {{{"application.process.id", "42"}, {"application.process.binary", "zoom"}},
         {},
         42,
         "zoom"},
        {{},
         {{"application.process.id", "77"}, {"application.process.binary", "pw-play"}},
         77,
         "pw-play"},
        {{{"application.process.id", "42"}}, {{"application.process.id", "77"}}, 42, ""},
        {{}, {{"pipewire.sec.pid", "900"}}, std::nullopt, ""},
        {{{"application.process.id", "0"}}, {}, std::nullopt, ""},
        {{{"application.process.id", "-5"}}, {}, std::nullopt, ""},
        {{{"application.process.id", "12x"}}, {{"application.process.id", "13"}}, 13, ""},
    };
    for (const auto& c : cases) {
        GraphNode node;
        node.properties = c.node;
        node.clientProperties = c.client;
        EXPECT_EQ(node.processId(), c.pid);
        EXPECT_EQ(node.processBinary(), c.binary);
    }
}

// The media class goes into both the field and the properties. An empty description or channel
// count leaves that property out, so those cases test a missing property. insert keeps any key
// already set.
GraphNode source(uint32_t id, const std::string& name, const std::string& description,
                 const std::string& channels, const std::string& mediaClass = "Audio/Source",
                 PropertyMap extra = {}) {
    GraphNode node;
    node.id = id;
    node.mediaClass = mediaClass;
    node.properties = {{"node.name", name}, {"media.class", mediaClass}};
    if (!description.empty()) node.properties["node.description"] = description;
    if (!channels.empty()) node.properties["audio.channels"] = channels;
    node.properties.insert(extra.begin(), extra.end());
    return node;
}

// Only three plain audio sources survive, in snapshot order, so 90 comes before 33 and 44.
// Excluded are sinks and streams; monitors marked by device.class, by a ".monitor" name or by
// stream.capture.sink; the two quorel-named nodes; and nodes with no name, no description, or a
// channel count of zero, missing or non-numeric.
TEST(AudioDevices, MicrophonesAreAudioSourcesOtherThanMonitorsAndOurOwnInServerOrder) {
    GraphSnapshot snapshot;
    snapshot.nodes = {
        source(90, "usb_headset", "USB Headset", "1"),
        source(31, "ci_speakers", "CI-Speakers", "2", "Audio/Sink"),
        source(32, "input.ci_mic", "", "1", "Stream/Input/Audio"),
        source(33, "alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", "2"),
        source(34, "monitor_by_class", "Monitor of X", "2", "Audio/Source",
               {{"device.class", "monitor"}}),
        source(35, "loopback.monitor", "Loopback monitor", "2"),
        source(36, "capture_of_sink", "Sink capture", "2", "Audio/Source",
               {{"stream.capture.sink", "true"}}),
        source(37, "quorel.microphone", "Quorel mic", "1"),
        source(38, "ai.tarnwick.quorel.capture.1234", "Quorel Capture", "3"),
        source(39, "no_channels", "No channels", "0"),
        source(40, "unknown_channels", "Unknown channels", ""),
        source(41, "bad_channels", "Bad channels", "two"),
        source(42, "no_description", "", "1"),
        source(43, "", "Nameless", "1"),
        source(44, "webcam_mic", "Webcam Microphone", "4"),
    };
    const std::vector<InputDevice> expected = {
        {90, "usb_headset", "USB Headset", 1},
        {33, "alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", 2},
        {44, "webcam_mic", "Webcam Microphone", 4},
    };
    EXPECT_EQ(AudioDevices::inputDevicesIn(snapshot), expected);
}

TEST(AudioDevices, DefaultsComeFromTheMetadataWithTheSinkDescribedByItsNode) {
    GraphSnapshot snapshot;
    snapshot.nodes = {source(31, "ci_speakers", "CI-Speakers", "2", "Audio/Sink"),
                      source(32, "bare_sink", "", "2", "Audio/Sink")};
    // With no defaults set in the snapshot, neither a default input nor a default output is found.
    EXPECT_EQ(AudioDevices::defaultInputUidIn(snapshot), std::nullopt);
    EXPECT_EQ(AudioDevices::defaultOutputIn(snapshot), std::nullopt);

    // The description falls back to the node name when the node has none. A default sink absent
    // from the snapshot still yields an output, with id 0 and its name as the description.
    const struct {
        const char* sink;
        std::optional<AudioOutput> output;
    } cases[] = {
        {"ci_speakers", AudioOutput{31, "ci_speakers", "CI-Speakers"}},
        {"bare_sink", AudioOutput{32, "bare_sink", "bare_sink"}},
        {"gone_sink", AudioOutput{0, "gone_sink", "gone_sink"}},
    };
    for (const auto& c : cases) {
        snapshot.defaults.audioSink = c.sink;
        snapshot.defaults.audioSource = "ci_mic";
        const AudioDeviceList list = AudioDevices::listIn(snapshot);
        EXPECT_EQ(list.defaultOutput, c.output) << c.sink;
        // The default input uid is passed through as named, even though the snapshot has no node
        // of that name.
        EXPECT_EQ(list.defaultInputUid, "ci_mic");
    }
}

}  // namespace
}  // namespace quorel
