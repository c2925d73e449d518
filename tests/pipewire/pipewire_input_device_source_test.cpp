// The microphone list and its change reports: the rule on a scripted graph (which changes are
// reported, which are not), and against a sound server of the test's own, where microphones are
// plugged, chosen and unplugged while applications play and record.

#include "pipewire/pipewire_input_device_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pipewire/pipewire_graph.h"
#include "scoped_env.h"
#include "support/private_sound_server.h"
#include "support/process_run.h"
#include "support/sound_server.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// How long a change that must not be reported is given to be reported anyway.
constexpr auto kQuietPeriod = 400ms;
// A private server's session manager answers within a second when idle, but takes several
// under the sanitizers with the whole suite running on two cores.
constexpr auto kServerPatience = 30s;

// Extra properties are copied first and name, description and a single channel are written over
// them, so an extra map can add keys such as device.class but never change those three; every node
// starts idle.
GraphNode node(uint32_t id, std::string mediaClass, std::string name, std::string description,
               PropertyMap extra = {}) {
    GraphNode made;
    made.id = id;
    made.mediaClass = std::move(mediaClass);
    made.properties = std::move(extra);
    made.properties["node.name"] = std::move(name);
    made.properties["node.description"] = std::move(description);
    made.properties["audio.channels"] = "1";
    made.state = NodeState::idle;
    return made;
}

// A graph the test scripts: the reading it returns, whether reading fails, and the changes its
// observer hears (called on the test's thread).
class ScriptedGraph final : public AudioGraph {
  public:
    // Shared between the test and the ScriptedGraph the source owns, so the test can still change
    // the reading, the failure and the observer after handing the graph over; the mutex guards
    // every field.
    struct Script {
        std::mutex mutex;
        GraphSnapshot snapshot;
        bool failing = false;
        Observer observer;

        // The observer is copied under the lock and called after it is released, so an observer
        // that reads snapshot() on this thread does not try to take this non-recursive mutex a
        // second time.
        void announce(const GraphChange& change) {
            Observer copy;
            {
                std::lock_guard guard(mutex);
                copy = observer;
            }
            if (copy) copy(change);
        }
    };

    explicit ScriptedGraph(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    // A copy of the scripted reading, or while failing is set the fixed message that the
    // server-loss test compares word for word.
    Expected<GraphSnapshot, std::string> snapshot() override {
        std::lock_guard guard(script_->mutex);
        if (script_->failing) return std::string("The sound server is gone.");
        return script_->snapshot;
    }
    // Only one observer is kept: a second watch replaces the first, and the id is 1 whichever
    // observer it is.
    Expected<ObserverId, std::string> watch(Observer observer) override {
        std::lock_guard guard(script_->mutex);
        script_->observer = std::move(observer);
        return ObserverId{1};
    }
    // The id is ignored; whatever observer is held is cleared, so announce() after this calls
    // nothing.
    void unwatch(ObserverId) override {
        std::lock_guard guard(script_->mutex);
        script_->observer = {};
    }

  private:
    std::shared_ptr<ScriptedGraph::Script> script_;
};

// The starting graph of every case: microphone 30 and speakers 31, each the default of its
// direction.
std::shared_ptr<ScriptedGraph::Script> deskScript() {
    auto script = std::make_shared<ScriptedGraph::Script>();
    script->snapshot.nodes = {node(30, "Audio/Source", "desk_mic", "Desk Microphone"),
                              node(31, "Audio/Sink", "speakers", "Speakers")};
    script->snapshot.defaults.audioSource = "desk_mic";
    script->snapshot.defaults.audioSink = "speakers";
    return script;
}

// The event carries the node's id, name, class and state as they are when the change is built, so
// a removed node can still be described after it left the reading.
GraphChange nodeChange(GraphChange::Kind kind, const GraphNode& changed) {
    GraphChange change;
    change.kind = kind;
    change.nodeId = changed.id;
    change.nodeName = std::string(changed.name());
    change.mediaClass = changed.mediaClass;
    change.state = changed.state;
    return change;
}

// A defaults event carries the whole defaults record, both directions, whichever one changed.
GraphChange defaultsChange(const GraphDefaults& defaults) {
    GraphChange change;
    change.kind = GraphChange::Kind::defaultsChanged;
    change.defaults = defaults;
    return change;
}

// Counts the handler's calls, readable from the test's thread.
struct Reports {
    // Atomic because the handler can run on the source's thread while the test reads the count.
    std::atomic<int> count{0};
    InputDeviceSource::ChangeHandler handler() {
        // The handler holds a pointer to this Reports and counts each call, whatever the change
        // was.
        return [this] { ++count; };
    }
};

struct ChangeCase {
    const char* what;
    // Changes the graph and returns what its observer hears.
    std::function<GraphChange(GraphSnapshot&)> change;
    // Whether the source must call the handler, and then exactly once.
    bool reported;
};

TEST(PipeWireInputDeviceSource, ReportsChangesOfTheMicrophonesOrTheDefaultInputOnly) {
    const std::vector<ChangeCase> cases = {
        {"an application's capture stream appears",
         [](GraphSnapshot& graph) {
             // Another application's capture stream is not a microphone and must not be reported.
             graph.nodes.push_back(node(40, "Stream/Input/Audio", "zoom", "Zoom"));
             return nodeChange(GraphChange::Kind::nodeAdded, graph.nodes.back());
         },
         false},
        {"Quorel's own capture stream appears",
         [](GraphSnapshot& graph) {
             // The capture stream under Quorel's own name is no exception: a stream, not a device.
             graph.nodes.push_back(
                 node(41, "Stream/Input/Audio", "quorel.microphone", "Quorel microphone"));
             return nodeChange(GraphChange::Kind::nodeAdded, graph.nodes.back());
         },
         false},
        {"a microphone appears",
         [](GraphSnapshot& graph) {
             graph.nodes.push_back(node(42, "Audio/Source", "usb_mic", "USB Microphone"));
             return nodeChange(GraphChange::Kind::nodeAdded, graph.nodes.back());
         },
         true},
        {"a monitor source appears",
         [](GraphSnapshot& graph) {
             // An Audio/Source whose device.class is monitor taps an output and is left out of the
             // list, so its arrival is no change.
             graph.nodes.push_back(node(43, "Audio/Source", "speakers_tap", "Speakers Tap",
                                        {{"device.class", "monitor"}}));
             return nodeChange(GraphChange::Kind::nodeAdded, graph.nodes.back());
         },
         false},
        {"the microphone goes away",
         [](GraphSnapshot& graph) {
             // Copied before the erase so the event can still describe desk_mic (id 30) once it is
             // gone from the reading.
             const GraphNode gone = graph.nodes.front();
             graph.nodes.erase(graph.nodes.begin());
             return nodeChange(GraphChange::Kind::nodeRemoved, gone);
         },
         true},
        {"the microphone starts running",
         [](GraphSnapshot& graph) {
             // Only the state changes, idle to running; the list and the defaults stay the same,
             // so nothing is reported.
             graph.nodes.front().state = NodeState::running;
             return nodeChange(GraphChange::Kind::nodeStateChanged, graph.nodes.front());
         },
         false},
        {"the default output changes",
         [](GraphSnapshot& graph) {
             // A new output that becomes the default output changes neither the microphones nor
             // the default input.
             graph.nodes.push_back(node(44, "Audio/Sink", "headset", "Headset"));
             graph.defaults.audioSink = "headset";
             return defaultsChange(graph.defaults);
         },
         false},
        {"the default input changes",
         [](GraphSnapshot& graph) {
             // The default input's name changes away from desk_mic, so the reported default input
             // changes.
             graph.defaults.audioSource = "";
             return defaultsChange(graph.defaults);
         },
         true},
    };
    // Each case starts from a fresh script and a fresh source, so no case sees another's changes
    // or reports.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        auto script = deskScript();
        auto source = PipeWireInputDeviceSource::create(std::make_unique<ScriptedGraph>(script));
        ASSERT_TRUE(source.ok()) << source.error();
        Reports reports;
        (*source)->setChangeHandler(reports.handler());
        GraphChange change;
        {
            // The reading is changed under the lock before the event is announced, so a source
            // that reads the graph when it hears the event finds the change complete.
            std::lock_guard guard(script->mutex);
            change = testCase.change(script->snapshot);
        }
        script->announce(change);
        // A case that must be reported first waits up to 2 s for its report; every case then waits
        // kQuietPeriod, so a second report, or a report that must not come, has time to arrive
        // before the count is checked.
        if (testCase.reported) {
            EXPECT_TRUE(eventually([&] { return reports.count == 1; }, 2s));
        }
        std::this_thread::sleep_for(kQuietPeriod);
        EXPECT_EQ(reports.count, testCase.reported ? 1 : 0);
    }
}

// Losing the server is a change (the list cannot be read); it is read again without any event
// until it answers, which is a change again.
TEST(PipeWireInputDeviceSource, ReportsTheServerGoingAndComingBack) {
    auto script = deskScript();
    auto source = PipeWireInputDeviceSource::create(std::make_unique<ScriptedGraph>(script));
    ASSERT_TRUE(source.ok()) << source.error();
    Reports reports;
    (*source)->setChangeHandler(reports.handler());
    {
        std::lock_guard guard(script->mutex);
        // Failing is set before the loss is announced, so the source's read after the event fails
        // as a lost server would.
        script->failing = true;
    }
    GraphChange disconnected;
    disconnected.kind = GraphChange::Kind::disconnected;
    disconnected.message = "gone";
    script->announce(disconnected);
    // Losing the reading is one report.
    ASSERT_TRUE(eventually([&] { return reports.count == 1; }, 2s));
    const auto unreadable = (*source)->inputDevices();
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), "The sound server is gone.");
    std::this_thread::sleep_for(kQuietPeriod);
    // The source keeps reading while the server is gone; each failed retry gives the same error as
    // before, so the count stays at 1.
    EXPECT_EQ(reports.count, 1) << "a retry that fails again is no change";

    {
        std::lock_guard guard(script->mutex);
        // Recovery is announced by no event: only the source's own retry finds the reading again,
        // and that second report is waited for up to 3 s.
        script->failing = false;
    }
    ASSERT_TRUE(eventually([&] { return reports.count == 2; }, 3s));
    const auto back = (*source)->inputDevices();
    ASSERT_TRUE(back.ok()) << back.error();
    // The list is back as before: desk_mic with its id, description and the one channel node()
    // gives it; the speakers are not an input.
    EXPECT_EQ(*back, (std::vector<InputDevice>{{30, "desk_mic", "Desk Microphone", 1}}));
}

// A handler may clear itself from inside its own call; it is not called again.
TEST(PipeWireInputDeviceSource, AHandlerMayStopTheReportsFromInsideItsCall) {
    auto script = deskScript();
    auto source = PipeWireInputDeviceSource::create(std::make_unique<ScriptedGraph>(script));
    ASSERT_TRUE(source.ok()) << source.error();
    std::atomic<int> calls{0};
    // A reference so the handler can clear itself through the source it is registered with.
    PipeWireInputDeviceSource& devices = **source;
    devices.setChangeHandler([&] {
        ++calls;
        // Clearing from inside the call: the first change reaches the handler, the later ones must
        // not.
        devices.setChangeHandler({});
    });
    // The default input changes on each pass: desk_mic to the other name, back, and away again, so
    // every pass would be reported if a handler were still set.
    for (const char* uid : {"", "desk_mic", ""}) {
        GraphChange change;
        {
            std::lock_guard guard(script->mutex);
            script->snapshot.defaults.audioSource = uid;
            change = defaultsChange(script->snapshot.defaults);
        }
        script->announce(change);
        // Each change gets its quiet period, so a report that should not happen has time to show
        // before the next change.
        std::this_thread::sleep_for(kQuietPeriod);
    }
    EXPECT_EQ(calls, 1);
}

TEST(PipeWireInputDeviceSource, CreationFailsWithoutASoundServer) {
    // An empty runtime folder and a remote name with nothing behind it: PipeWire finds no socket
    // to connect to.
    testing::TestFolder empty;
    testing::ScopedEnv runtime("PIPEWIRE_RUNTIME_DIR", empty.path().c_str());
    testing::ScopedEnv remote("PIPEWIRE_REMOTE", "pipewire-0");
    const auto source = PipeWireInputDeviceSource::create();
    ASSERT_FALSE(source.ok());
    // rfind at position 0 checks only the start of the message; the text in the parentheses is not
    // compared.
    EXPECT_EQ(source.error().rfind("No PipeWire sound server is running (", 0), 0u)
        << source.error();
}

// What the handler saw: the list it read when it was called (on the source's thread).
class ReadOnReport {
  public:
    explicit ReadOnReport(InputDeviceSource& source) : source_(source) {}
    InputDeviceSource::ChangeHandler handler() {
        // The source is read before this object's own mutex is taken, so no lock is held while
        // calling into the source.
        return [this] {
            auto inputs = source_.inputDevices();
            auto defaultUid = source_.defaultInputUid();
            std::lock_guard guard(mutex_);
            ++count_;
            // A failed read is stored as an empty list and a failed default as no default, so
            // lists() and defaultUid() answer false and nullopt after a lost server.
            inputs_ = inputs ? *inputs : std::vector<InputDevice>{};
            defaultUid_ = defaultUid ? *defaultUid : std::nullopt;
        };
    }
    int count() {
        std::lock_guard guard(mutex_);
        return count_;
    }
    // Answers from the list the handler last read, not the current one, so true proves that a
    // report carried the device.
    bool lists(const std::string& uid) {
        std::lock_guard guard(mutex_);
        return std::any_of(inputs_.begin(), inputs_.end(),
                           [&](const InputDevice& device) { return device.uid == uid; });
    }
    std::optional<std::string> defaultUid() {
        std::lock_guard guard(mutex_);
        return defaultUid_;
    }

  private:
    InputDeviceSource& source_;
    std::mutex mutex_;
    int count_ = 0;
    std::vector<InputDevice> inputs_;
    std::optional<std::string> defaultUid_;
};

// Reads the list now, without any report; an unreadable list counts as not listed.
bool lists(InputDeviceSource& source, const std::string& uid) {
    const auto inputs = source.inputDevices();
    return inputs && std::any_of(inputs->begin(), inputs->end(),
                                 [&](const InputDevice& device) { return device.uid == uid; });
}

// Whether a stream of the process runs in the graph now.
bool runsStream(PipeWireGraph& graph, pid_t pid) {
    // An unreadable graph counts as no running stream.
    const auto snapshot = graph.snapshot();
    return snapshot &&
           std::any_of(snapshot->nodes.begin(), snapshot->nodes.end(), [&](const GraphNode& node) {
               return node.processId() == pid && node.state == NodeState::running;
           });
}

// On a server of the test's own: devices of parallel tests on the shared one would be reported.
TEST(PipeWireInputDeviceSourceOnServer, ReportsMicrophonesPluggedChosenAndUnpluggedButNotStreams) {
    QUOREL_REQUIRE_SOUND_SERVER();
    // The private server is started before the source is created, and only its own microphone is
    // expected in the list.
    testing::PrivateSoundServer server;
    ASSERT_TRUE(server.started()) << server.error();
    auto created = PipeWireInputDeviceSource::create();
    ASSERT_TRUE(created.ok()) << created.error();
    InputDeviceSource& source = **created;

    const auto inputs = source.inputDevices();
    ASSERT_TRUE(inputs.ok()) << inputs.error();
    // Exactly one input: the private server's microphone, with its description and one channel,
    // which is also the default.
    EXPECT_EQ(inputs->size(), 1u);
    ASSERT_TRUE(lists(source, testing::kMicSource));
    EXPECT_EQ(inputs->front().name, testing::kMicDescription);
    EXPECT_EQ(inputs->front().inputChannels, 1);
    const auto defaultUid = source.defaultInputUid();
    ASSERT_TRUE(defaultUid.ok()) << defaultUid.error();
    EXPECT_EQ(*defaultUid, testing::kMicSource);

    ReadOnReport reports(source);
    // The handler is set after the first reads, so those reads cause no report.
    source.setChangeHandler(reports.handler());

    // An application playing and one recording the microphone: streams come, run and go.
    {
        // The scope ends the player and the recorder, so their streams appear, run and disappear
        // before the count is checked.
        testing::TestFolder folder;
        testing::TonePlayer player(testing::kSpeakersSink, {.frequencyHz = 440, .seconds = 20});
        testing::ProcessRun recorder("/usr/bin/parec", folder,
                                     {"-d", testing::kMicSource, "--rate=8000", "--channels=1"},
                                     "recorder", {});
        PipeWireGraph graph;
        // Both processes must have a running stream, which proves the streams existed while the
        // handler was set.
        ASSERT_TRUE(eventually(
            [&] { return runsStream(graph, player.pid()) && runsStream(graph, recorder.pid()); },
            kServerPatience));
    }
    // Two quiet periods cover the streams starting and their ending at the scope's close.
    std::this_thread::sleep_for(2 * kQuietPeriod);
    EXPECT_EQ(reports.count(), 0) << "streams are not microphones";

    const std::string name = testing::uniqueDeviceName("devsource_plugged");
    auto plugged = testing::VirtualMicrophone::create(name, "Plugged Microphone");
    ASSERT_TRUE(plugged.ok()) << plugged.error();
    // The handler's list, not a direct read, must hold the new device, so a report followed the
    // plug.
    ASSERT_TRUE(eventually([&] { return reports.lists(name); }, kServerPatience))
        << reports.count() << " reports";

    // The count before the change, so only a report after it can satisfy the wait.
    int before = reports.count();
    ASSERT_EQ(testing::pactl({"set-default-source", name}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return reports.count() > before && reports.defaultUid() == name; },
                           kServerPatience));

    before = reports.count();
    // unplug() returns no message on success.
    ASSERT_EQ(plugged->unplug(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return reports.count() > before && !reports.lists(name); },
                           kServerPatience));
    // The private server's own microphone stays in the list after the other is unplugged.
    EXPECT_TRUE(reports.lists(testing::kMicSource));

    // With the handler cleared, a new microphone is still read by the source but counted by no
    // report.
    source.setChangeHandler({});
    const int stopped = reports.count();
    const std::string unheard = testing::uniqueDeviceName("devsource_unheard");
    auto other = testing::VirtualMicrophone::create(unheard, "Unheard Microphone");
    ASSERT_TRUE(other.ok()) << other.error();
    // A direct read shows the source saw the device, so the unchanged count afterwards means the
    // report was withheld, not late.
    ASSERT_TRUE(eventually([&] { return lists(source, unheard); }, kServerPatience));
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(reports.count(), stopped);
}

}  // namespace
}  // namespace quorel
