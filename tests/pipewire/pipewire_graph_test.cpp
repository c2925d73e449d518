// The registry reader against real sound servers: the shared test server for what a reading holds
// and what observers hear, a private one of the test's own for defaults changing, a server that
// stops answering, going away and coming back, and no server at all.

#include "pipewire/pipewire_graph.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "pipewire/audio_devices.h"
#include "scoped_env.h"
#include "support/private_sound_server.h"
#include "support/process_run.h"
#include "support/sound_server.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ScopedEnv;
using testing::TestFolder;

// What an observer heard, readable from the test thread.
class Heard {
  public:
    // The observer may run on the graph's own thread, so every method takes the mutex around
    // changes_.
    AudioGraph::Observer observer() {
        return [this](const GraphChange& change) {
            std::lock_guard guard(mutex_);
            changes_.push_back(change);
        };
    }
    bool has(GraphChange::Kind kind, const std::function<bool(const GraphChange&)>& match) {
        std::lock_guard guard(mutex_);
        for (const auto& change : changes_)
            if (change.kind == kind && match(change)) return true;
        return false;
    }
    // Returns a copy of the first recorded change of that kind for that node name.
    std::optional<GraphChange> find(GraphChange::Kind kind, const std::string& nodeName) {
        std::lock_guard guard(mutex_);
        for (const auto& change : changes_)
            if (change.kind == kind && change.nodeName == nodeName) return change;
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::vector<GraphChange> changes_;
};

TEST(PipeWireGraph, ReadingHoldsTheDevicesWithAllPropertiesAndTheDefaults) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PipeWireGraph graph;
    const auto snapshot = graph.snapshot();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    const GraphNode* mic = snapshot->findNodeByName(testing::kMicSource);
    const GraphNode* speakers = snapshot->findNodeByName(testing::kSpeakersSink);
    ASSERT_NE(mic, nullptr);
    ASSERT_NE(speakers, nullptr);
    EXPECT_EQ(mic->mediaClass, "Audio/Source");
    EXPECT_EQ(mic->description(), testing::kMicDescription);
    EXPECT_EQ(mic->property("audio.channels"),
              "1");  // only in the node's info, not in the registry's subset
    EXPECT_NE(mic->state, NodeState::unknown);
    EXPECT_EQ(speakers->mediaClass, "Audio/Sink");
    // Looking up by id returns the same pointer as looking up by name, both pointing into this one
    // reading.
    EXPECT_EQ(snapshot->findNode(mic->id), mic);
    EXPECT_EQ(snapshot->defaults.audioSink, testing::kSpeakersSink);
    EXPECT_EQ(snapshot->defaults.audioSource, testing::kMicSource);
}

// Repeated readings reuse the connection and still see what changed just before each of them.
TEST(PipeWireGraph, EveryReadingSeesWhatExistedWhenItWasAskedFor) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PipeWireGraph graph;
    ASSERT_TRUE(graph.snapshot().ok());
    // Each round adds a device, reads the graph, removes the device at the end of the inner block
    // and reads again, three times over one graph.
    for (int round = 0; round < 3; ++round) {
        const std::string name = testing::uniqueDeviceName("graph_fresh");
        uint32_t id = 0;
        {
            auto mic = testing::VirtualMicrophone::create(name, "Fresh Mic");
            ASSERT_TRUE(mic.ok()) << mic.error();
            const auto with = graph.snapshot();
            ASSERT_TRUE(with.ok()) << with.error();
            const GraphNode* node = with->findNodeByName(name);
            ASSERT_NE(node, nullptr) << "round " << round;
            EXPECT_EQ(node->description(), "Fresh Mic");
            id = node->id;
        }
        const auto without = graph.snapshot();
        ASSERT_TRUE(without.ok()) << without.error();
        EXPECT_EQ(without->findNodeByName(name), nullptr) << "round " << round;
        EXPECT_TRUE(graph.connected());
        (void)id;
    }
}

// The meeting monitor's view: applications' streams, their state and their process, for a client of
// the PulseAudio layer (pid on the node) and a native client (pid on its client object).
TEST(PipeWireGraph, StreamsOfApplicationsCarryTheirProcessAndRunningState) {
    QUOREL_REQUIRE_SOUND_SERVER();
    auto sink =
        testing::VirtualSpeakers::create(testing::uniqueDeviceName("graph_streams"), "Stream Sink");
    ASSERT_TRUE(sink.ok()) << sink.error();
    PipeWireGraph graph;
    for (const auto client :
         {testing::TonePlayer::Client::pulse, testing::TonePlayer::Client::native}) {
        testing::TonePlayer player(sink->name(), {.frequencyHz = 440, .seconds = 20}, client);
        std::optional<GraphNode> stream;
        // Keeps the last running node with the player's pid found in a reading. processId() checks
        // the node first and then its client, so both kinds of client match here.
        const bool found = eventually(
            [&] {
                const auto snapshot = graph.snapshot();
                if (!snapshot) return false;
                for (const auto& node : snapshot->nodes)
                    if (node.processId() == player.pid() && node.state == NodeState::running)
                        stream = node;
                return stream.has_value();
            },
            10s);
        ASSERT_TRUE(found) << "no running stream of pid " << player.pid();
        EXPECT_EQ(stream->mediaClass, "Stream/Output/Audio");
        EXPECT_FALSE(stream->isVirtual());
        // A native client's pid sits on its client object, so clientId must be set; a pulse
        // client's pid is on the node itself.
        if (client == testing::TonePlayer::Client::native) {
            ASSERT_TRUE(stream->clientId.has_value());
            EXPECT_EQ(stream->clientProperty("application.process.id"),
                      std::to_string(player.pid()));
        } else {
            EXPECT_EQ(stream->property("application.process.id"), std::to_string(player.pid()));
        }
        player.stop();
        // After the player stops, its stream node must leave the graph within 10 s.
        EXPECT_TRUE(eventually(
            [&] {
                const auto snapshot = graph.snapshot();
                return snapshot && snapshot->findNode(stream->id) == nullptr;
            },
            10s));
    }
}

// The remapped microphone's internal capture stream belongs to the server, not to an application.
TEST(PipeWireGraph, ServerPlumbingStreamsAreMarkedVirtual) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PipeWireGraph graph;
    const auto snapshot = graph.snapshot();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    // The microphone's internal capture stream is named "input." followed by the microphone's
    // name.
    const GraphNode* internal =
        snapshot->findNodeByName(std::string("input.") + testing::kMicSource);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->mediaClass, "Stream/Input/Audio");
    EXPECT_TRUE(internal->isVirtual());
}

// Several threads read while devices change and an observer runs: every reading succeeds.
TEST(PipeWireGraph, ReadingsFromSeveralThreadsWhileTheGraphChanges) {
    QUOREL_REQUIRE_SOUND_SERVER();
    Heard heard;  // outlives the graph, whose thread may still report while it is destroyed
    PipeWireGraph graph;
    ASSERT_TRUE(graph.watch(heard.observer()).ok());
    // Atomic, because the three reader threads update these counters while the main thread sets
    // done.
    std::atomic<int> failures{0}, readings{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done) {
                if (graph.snapshot().ok())
                    ++readings;
                else
                    ++failures;
            }
        });
    // Each VirtualMicrophone is removed when its loop body ends, so devices come and go three
    // times while the readers run.
    for (int round = 0; round < 3; ++round) {
        auto mic = testing::VirtualMicrophone::create(testing::uniqueDeviceName("graph_threads"),
                                                      "Thread Mic");
        EXPECT_TRUE(mic.ok()) << mic.error();
    }
    done = true;
    // The readers are joined before the counts are checked, so the counts are final.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(readings, 0);
}

TEST(PipeWireGraph, ObserversHearNodesComeAndGoUntilTheyUnwatch) {
    QUOREL_REQUIRE_SOUND_SERVER();
    Heard heard, later;  // outlive the graph
    PipeWireGraph graph;
    const auto id = graph.watch(heard.observer());
    ASSERT_TRUE(id.ok()) << id.error();
    const std::string name = testing::uniqueDeviceName("graph_watch");
    auto mic = testing::VirtualMicrophone::create(name, "Watched Mic");
    ASSERT_TRUE(mic.ok()) << mic.error();
    ASSERT_TRUE(
        eventually([&] { return heard.find(GraphChange::Kind::nodeAdded, name).has_value(); }, 5s));
    const GraphChange added = *heard.find(GraphChange::Kind::nodeAdded, name);
    EXPECT_EQ(added.mediaClass, "Audio/Source");

    ASSERT_EQ(mic->unplug(), std::nullopt);
    ASSERT_TRUE(eventually(
        [&] { return heard.find(GraphChange::Kind::nodeRemoved, name).has_value(); }, 5s));
    // The removal carries the same node id as the earlier add.
    EXPECT_EQ(heard.find(GraphChange::Kind::nodeRemoved, name)->nodeId, added.nodeId);

    // After unwatch, a new observer is added and waited on. Once it has heard the second
    // microphone, the old observer's silence about it shows it is no longer called.
    graph.unwatch(*id);
    ASSERT_TRUE(graph.watch(later.observer()).ok());
    const std::string second = testing::uniqueDeviceName("graph_unwatched");
    auto other = testing::VirtualMicrophone::create(second, "Second Mic");
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(eventually(
        [&] { return later.find(GraphChange::Kind::nodeAdded, second).has_value(); }, 5s));
    EXPECT_FALSE(heard.find(GraphChange::Kind::nodeAdded, second).has_value());
}

TEST(PipeWireGraph, WithoutServerEveryCallSaysSoAtOnce) {
    TestFolder empty;
    // An empty runtime folder and the default remote name leave nothing to connect to.
    ScopedEnv runtime("PIPEWIRE_RUNTIME_DIR", empty.path().c_str());
    ScopedEnv remote("PIPEWIRE_REMOTE", "pipewire-0");
    PipeWireGraph graph;
    const auto snapshot = graph.snapshot();
    ASSERT_FALSE(snapshot.ok());
    EXPECT_EQ(snapshot.error().rfind("No PipeWire sound server is running (", 0), 0u)
        << snapshot.error();
    const auto watched = graph.watch([](const GraphChange&) {});
    ASSERT_FALSE(watched.ok());
    // The watch error and the device-list error must match the snapshot's error text exactly.
    EXPECT_EQ(watched.error(), snapshot.error());
    const auto devices = AudioDevices(graph).inputDevices();
    ASSERT_FALSE(devices.ok());
    EXPECT_EQ(devices.error(), snapshot.error());
    EXPECT_FALSE(graph.connected());
}

using testing::PrivateSoundServer;

TEST(PipeWireGraph, FollowsDefaultsSurvivesAPausedServerAndReconnectsAfterARestart) {
    QUOREL_REQUIRE_SOUND_SERVER();
    PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    Heard heard;  // outlives the graph
    // The 500 ms time-out is what the paused-server reading below waits out, and its error message
    // quotes it.
    PipeWireGraph graph({.name = "quorel-graph-test", .timeout = 500ms});
    ASSERT_TRUE(graph.watch(heard.observer()).ok());

    ASSERT_EQ(testing::pactl({"set-default-sink", "ci_micfeed"}).exitCode, 0);
    ASSERT_TRUE(eventually(
        [&] {
            return heard.has(GraphChange::Kind::defaultsChanged, [](const GraphChange& c) {
                return c.defaults.audioSink == "ci_micfeed";
            });
        },
        // The session manager takes seconds to publish a default under a loaded machine.
        30s));
    // Both the effective and the configured default sink follow the switch, while the default
    // source stays ci_mic.
    const auto switched = graph.snapshot();
    ASSERT_TRUE(switched.ok()) << switched.error();
    EXPECT_EQ(switched->defaults.audioSink, "ci_micfeed");
    EXPECT_EQ(switched->defaults.configuredAudioSink, "ci_micfeed");
    EXPECT_EQ(switched->defaults.audioSource, "ci_mic");
    // defaultOutputIn takes the id and the description from the snapshot's node for the default
    // sink.
    EXPECT_EQ(
        AudioDevices::defaultOutputIn(*switched),
        (AudioOutput{switched->findNodeByName("ci_micfeed")->id, "ci_micfeed", "CI-MicFeed"}));

    // A server that does not answer: an error after the time-out, not a hang.
    const pid_t pipewire = server.pipewirePid();
    ASSERT_GT(pipewire, 0);
    // SIGSTOP freezes PipeWire, so the reading waits out the 500 ms time-out. SIGCONT follows
    // right after, so the server can answer the next reading.
    ASSERT_EQ(kill(pipewire, SIGSTOP), 0);
    const auto paused = graph.snapshot();
    kill(pipewire, SIGCONT);
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error(), "The PipeWire sound server did not answer within 500 ms.");
    // The same graph answers again once the server resumes, without the test reconnecting
    // anything.
    EXPECT_TRUE(graph.snapshot().ok()) << "answers again after the pause";

    server.stop();
    // Stopping the server must reach observers as a disconnection with a non-empty message;
    // readings then fail with the no-server text.
    EXPECT_TRUE(eventually(
        [&] {
            return heard.has(GraphChange::Kind::disconnected,
                             [](const GraphChange& c) { return !c.message.empty(); });
        },
        5s));
    const auto gone = graph.snapshot();
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().rfind("No PipeWire sound server is running (", 0), 0u) << gone.error();

    // After a restart, the next reading reconnects on its own. The default sink is back to
    // ci_speakers, not the ci_micfeed set earlier.
    ASSERT_TRUE(server.start()) << server.error();
    const auto back = graph.snapshot();
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_NE(back->findNodeByName("ci_mic"), nullptr);
    EXPECT_EQ(back->defaults.audioSink, "ci_speakers");
}

}  // namespace
}  // namespace quorel
