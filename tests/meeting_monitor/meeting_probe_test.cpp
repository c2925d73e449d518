/*
 * Checks two things: the meeting probe's command-line report, and how PipeWire graph nodes become
 * audio streams. The first test feeds scripted stream lists through an AudioProcessReader backed
 * by a fake process table. It compares the exit status and the exact text probeCLI writes to its
 * output and error streams. An absent list stands for a sound server whose list cannot be read.
 * The second test builds a graph snapshot by hand and compares the whole vector streamsIn returns.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "meeting_monitor/fake_proc.h"
#include "meeting_monitor/meeting_monitor.h"
#include "meeting_monitor/pipewire_audio_process_source.h"
#include "meeting_monitor/proc_directory.h"
#include "meeting_monitor/scripted_audio_source.h"

namespace quorel {
namespace {

using testing::capturing;
using testing::FakeProc;
using testing::playing;
using testing::ScriptedAudioSource;

// Each case pairs a scripted stream list with the exact report expected. In "a call and a player",
// pid 100 both captures and plays, so its two streams fold into one "[in+out]" line. The expected
// text lists 300 before 100, the order in which the script first names them.
TEST(MeetingProbe, PrintsEachProcessAndTheMeetingThatWouldStart) {
    struct Case {
        const char* what;
        // std::nullopt makes the scripted source fail its read; the case then expects status 1, no
        // report and a single error line.
        std::optional<std::vector<AudioStream>> streams;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"nothing plays", std::vector<AudioStream>{}, 0,
         "No active audio processes.\nDetected meeting: none\n", ""},
        {"no sound server", std::nullopt, 1, "",
         "Error: could not read the sound server's process list.\n"},
        {"a call and a player",
         std::vector{playing(300, {"mpv"}), capturing(100, {"zoom"}), playing(100, {"zoom"})}, 0,
         "300\t[out]\tmpv\t(ignored)\n"
         "100\t[in+out]\tzoom\t→ Zoom (zoom)\n"
         "Detected meeting (start): Zoom (nativeApp, zoom)\n",
         ""},
        {"microphone only in an application that may join early",
         std::vector{capturing(200, {"com.slack.Slack"})}, 0,
         "200\t[in]\tcom.slack.Slack\t→ Slack (slack)\n"
         "Detected meeting (early-join): Slack (nativeApp, com.slack.Slack)\n",
         ""},
        {"a browser that only plays", std::vector{playing(400, {"chromium"})}, 0,
         "400\t[out]\tchromium\t→ Google Chrome (chrome)\nDetected meeting: none\n", ""},
    };
    // One FakeProc serves every case, and no process is added to it here.
    FakeProc proc;
    for (const auto& c : cases) {
        // A fresh Script per case keeps one case's stream list from reaching the next reader.
        auto script = std::make_shared<ScriptedAudioSource::Script>();
        script->set(c.streams);
        AudioProcessReader reader(std::make_unique<ScriptedAudioSource>(script),
                                  std::make_unique<ProcDirectory>(proc.root()), 4000);
        std::ostringstream out, err;
        // c.what is streamed into each expectation so a failure names the case that broke.
        EXPECT_EQ(MeetingMonitor::probeCLI(reader, out, err), c.status) << c.what;
        EXPECT_EQ(out.str(), c.out) << c.what;
        EXPECT_EQ(err.str(), c.err) << c.what;
    }
}

// Builds a graph node field by field. clientProperties defaults to empty for nodes whose every
// property sits on the node itself.
GraphNode node(std::uint32_t id, std::string mediaClass, NodeState state, PropertyMap properties,
               PropertyMap clientProperties = {}) {
    GraphNode n;
    n.id = id;
    n.mediaClass = std::move(mediaClass);
    n.state = state;
    n.properties = std::move(properties);
    n.clientProperties = std::move(clientProperties);
    return n;
}

TEST(PipeWireAudioProcessSource, ReadsApplicationStreamsFromTheGraph) {
    GraphSnapshot snapshot;
    // Nodes 30 (a device), 31 (a virtual stream whose client binary is pipewire) and 44 (a video
    // stream) are expected to yield no stream. The other four each yield one.
    snapshot.nodes = {
        // A device and the server's own remapped-microphone stream are no applications.
        node(30, "Audio/Source", NodeState::running, {{"node.name", "ci_mic"}}),
        node(31, "Stream/Input/Audio", NodeState::running,
             {{"node.name", "input.ci_mic"}, {"node.virtual", "true"}},
             {{"application.process.id", "77"}, {"application.process.binary", "pipewire"}}),
        // A PulseAudio client: everything on the node.
        node(40, "Stream/Input/Audio", NodeState::running,
             {{"application.process.id", "100"}, {"application.process.binary", "zoom"}}),
        // A native client: pid and binary on the client; a Flatpak's portal id.
        node(41, "Stream/Output/Audio", NodeState::idle, {},
             {{"application.process.id", "200"},
              {"application.process.binary", "slack"},
              {"pipewire.access.portal.app_id", "com.slack.Slack"}}),
        node(42, "Stream/Output/Audio", NodeState::unknown,
             {{"application.id", "org.example.Player"}, {"application.process.id", "300"}}),
        node(43, "Stream/Input/Audio", NodeState::suspended, {{"application.name", "no pid"}}),
        node(44, "Stream/Input/Video", NodeState::running, {{"application.process.id", "500"}}),
    };
    // The expected values show the state mapping: running gives true, idle and suspended give
    // false, unknown gives no value. For node 41 the portal app id comes before the client's
    // binary. Node 42 takes its identity from application.id. Node 43 has no pid and no
    // identities, because its application.name is not used as one.
    const std::vector<AudioStream> expected = {
        {40, AudioStream::Direction::capture, 100, true, {"zoom"}},
        {41, AudioStream::Direction::playback, 200, false, {"com.slack.Slack", "slack"}},
        {42, AudioStream::Direction::playback, 300, std::nullopt, {"org.example.Player"}},
        {43, AudioStream::Direction::capture, std::nullopt, false, {}},
    };
    // The vectors are compared whole, so the order of the streams is checked too.
    EXPECT_EQ(PipeWireAudioProcessSource::streamsIn(snapshot), expected);
}

}  // namespace
}  // namespace quorel
