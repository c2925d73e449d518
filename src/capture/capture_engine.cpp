/*
 * Runs the capture on PipeWire. A Graph owns a thread loop, the server connection, the registry
 * and metadata bindings, and two input streams in one node group: the microphone, and the default
 * output's monitor. setUp() connects and uses round trips to learn the nodes and the defaults and
 * settings metadata. It also reads the mic's channel layout, fixes the rate and builds the
 * buffers, callback and pairer. start() then connects both streams and waits until both are
 * streaming. On the audio thread, each stream's blocks go with a clock stamp to the CyclePairer.
 * On the loop thread, registry, metadata and stream events update the graph, and reports are
 * posted to the owner's thread through a weakly held ReportTarget. The loop lock guards all
 * loop-thread state.
 */
#include "capture/capture_engine.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/utils/json.h>
#include <spa/utils/result.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "capture/capture_buffers.h"
#include "capture/capture_callback.h"
#include "capture/capture_setup_error.h"
#include "capture/cycle_pairer.h"

namespace quorel {

namespace {

// These are the texts handed to the onFatal handler, and report() posts each one at most once per
// engine.
constexpr const char* kMicDisconnected = "microphone_disconnected";
constexpr const char* kCaptureDeviceLost = "capture_device_lost";
constexpr const char* kSampleRateChanged = "sample_rate_changed";
constexpr const char* kOutputLost = "output_keep_alive_failed";

constexpr uint32_t kDefaultRate = 48000;
constexpr uint32_t kSystemChannels = 2;
// The frames per cycle, asked of the server as the node latency, for example "1024/48000".
constexpr uint32_t kQuantum = 1024;
// The limit for each set-up round trip.
constexpr int kAnswerTimeoutSeconds = 5;
// The name shown when the default output has no description.
constexpr const char* kOutputFallbackName = "output";

void initialisePipewire() {
    // pw_init runs once per process, however many engines are created.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// Holds the thread loop's lock for a scope (the loop's callbacks run with it held).
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

std::string propertyOf(const spa_dict* props, const char* key) {
    // A missing dictionary or a missing key both read as an empty string.
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? value : "";
}

// The "name" of a default-device metadata value such as {"name":"alsa_output.pci"}.
std::string defaultNodeName(const char* json) {
    if (json == nullptr) return "";
    spa_json outer;
    spa_json object;
    spa_json_init(&outer, json, std::strlen(json));
    // Anything that is not a JSON object gives an empty name.
    if (spa_json_enter_object(&outer, &object) <= 0) return "";
    char key[64];
    // Walks the key and value pairs. The value of every other key is skipped with spa_json_next,
    // and a failed skip ends the walk with an empty name.
    while (spa_json_get_string(&object, key, sizeof key) > 0) {
        char value[1024];
        if (std::strcmp(key, "name") == 0) {
            return spa_json_get_string(&object, value, sizeof value) > 0 ? value : "";
        }
        const char* skipped = nullptr;
        if (spa_json_next(&object, &skipped) <= 0) break;
    }
    return "";
}

// Channel positions from a node's "audio.position" ("FL,FR", "MONO"); empty when a name is unknown
// or the count does not match.
std::vector<uint32_t> channelPositions(const std::string& list, uint32_t channels) {
    std::vector<uint32_t> positions;
    std::stringstream stream(list);
    std::string name;
    // Each comma-separated name is trimmed of spaces. It is then compared with the part after the
    // last ':' of each SPA channel type name, so "FL" matches the type whose name ends in ":FL".
    while (std::getline(stream, name, ',')) {
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        while (!name.empty() && name.back() == ' ') name.pop_back();
        std::optional<uint32_t> found;
        for (const spa_type_info* info = spa_type_audio_channel; info->name != nullptr; ++info) {
            const char* shortName = std::strrchr(info->name, ':');
            if (shortName != nullptr && name == shortName + 1) found = info->type;
        }
        if (!found) return {};
        positions.push_back(*found);
    }
    // "FL,FR" with 2 channels gives two positions. With 1 channel it gives none, and so does any
    // count above SPA_AUDIO_MAX_CHANNELS, the size of the position array the result is copied
    // into.
    if (positions.size() != channels || channels > SPA_AUDIO_MAX_CHANNELS) return {};
    return positions;
}

const char* stateText(pw_stream_state state) {
    return pw_stream_state_as_string(state);
}

// What reports go to; shared with the work posted to the owner's thread so that work arriving
// after the engine is gone finds `alive` false and does nothing.
struct ReportTarget {
    // The mutex is recursive because the destructor locks it too, and a handler may destroy the
    // engine on the same thread that already holds it.
    std::recursive_mutex mutex;
    bool alive = true;
    CaptureSource::Report onFatal;
    CaptureSource::Report onOutputChanged;
};

struct NodeEntry {
    std::string name;
    std::string description;
    std::string mediaClass;
};

}  // namespace

struct CaptureEngine::Graph {
    // One of the two capture streams.
    struct Stream {
        Graph* graph = nullptr;
        CyclePairer::Side side = CyclePairer::kMic;
        pw_stream* stream = nullptr;
        spa_hook listener{};
        std::atomic<spa_io_position*> position{nullptr};  // stored on the loop thread, read on the audio thread
        pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
        bool ended = false;  // went back to unconnected after connecting
        std::string error;
        uint32_t negotiatedRate = 0;
    };

    Graph(OwnerThread& ownerThread, const InputDevice& device) : owner(ownerThread), mic(device) {}

    OwnerThread& owner;
    InputDevice mic;
    std::shared_ptr<ReportTarget> reports = std::make_shared<ReportTarget>();
    std::string group;  // node.group of both streams, unique per engine
    std::string micNodeName;
    std::string systemNodeName;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* defaults = nullptr;
    pw_metadata* settings = nullptr;
    pw_node* micNode = nullptr;
    // The loop timer that delays an output check by kOutputGraceMilliseconds. It is created in
    // setUp and re-armed by armOutputCheck.
    spa_source* outputTimer = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook defaultsListener{};
    spa_hook settingsListener{};
    spa_hook micNodeListener{};

    // Loop-thread state (and the constructor's, under the loop lock).
    int syncSeq = -1;
    // Set by onCoreDone when a done event answers syncSeq, the sequence of the pending round trip.
    bool synced = false;
    // The id of the "default" metadata global. Only the first one is bound, and the id is reset
    // when that global is removed.
    uint32_t defaultsId = SPA_ID_INVALID;
    int recheckSeq = -1;  // the sync after a fresh read of the defaults, then the output is checked
    // Set by onCoreError only when the connection breaks. It ends the waits in roundTrip and
    // start() with a failure.
    int connectionError = 0;
    std::string connectionErrorText;
    std::map<uint32_t, NodeEntry> nodes;
    // The node name of the default output, taken from the "default.audio.sink" metadata value;
    // empty when none is named.
    std::string defaultSink;
    // Both rates come from the "settings" metadata. In setUp, a forced rate wins over the clock
    // rate, which wins over kDefaultRate.
    uint32_t settingsRate = 0;
    uint32_t forcedRate = 0;
    uint32_t micNodeId = SPA_ID_INVALID;
    uint32_t micChannels = 0;
    std::vector<uint32_t> micPositions;
    bool micInfoSeen = false;
    bool watching = false;  // the set-up has read the graph; changes are now news
    bool running = false;
    bool stopped = false;
    // Fatal texts already posted, so that each one is sent only once.
    std::set<std::string> reported;

    // The owner's thread reads outputName through outputName() while the loop thread writes it, so
    // it has its own mutex instead of the loop lock.
    mutable std::mutex outputMutex;
    std::string outputName = kOutputFallbackName;

    uint32_t rate = kDefaultRate;
    std::unique_ptr<CaptureBuffers> buffers;
    std::unique_ptr<CaptureCallback> callback;
    std::unique_ptr<CyclePairer> pairer;
    // setUp gives [0] the mic side and [1] the system side, and start() looks the streams up by
    // CyclePairer::kMic and CyclePairer::kSystem.
    Stream streams[2];

    void setUp();
    void tearDown();
    void destroyStreams();
    void roundTrip();
    [[noreturn]] void fail(const std::string& text) { throw CaptureSetupError(text); }

    void start();
    void connectStream(Stream& stream);

    const NodeEntry* nodeNamed(const std::string& name, const char* mediaClass) const;
    void setOutputName(const std::string& name);
    void report(bool fatal, const std::string& text);
    void checkOutput();
    void armOutputCheck();
    void bindDefaults();
    void recheckOutput();

    // PipeWire callbacks.
    static void onCoreDone(void* data, uint32_t id, int seq);
    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                         const spa_dict* props);
    static void onGlobalRemove(void* data, uint32_t id);
    static int onDefaultsProperty(void* data, uint32_t subject, const char* key, const char* type, const char* value);
    static int onSettingsProperty(void* data, uint32_t subject, const char* key, const char* type, const char* value);
    static void onMicNodeInfo(void* data, const pw_node_info* info);
    static void onOutputTimer(void* data, uint64_t expirations);
    static void onStreamState(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void onStreamParam(void* data, uint32_t id, const spa_pod* param);
    static void onStreamIo(void* data, uint32_t id, void* area, uint32_t size);
    static void onStreamProcess(void* data);

    static const pw_core_events kCoreEvents;
    static const pw_registry_events kRegistryEvents;
    static const pw_metadata_events kDefaultsEvents;
    static const pw_metadata_events kSettingsEvents;
    static const pw_node_events kMicNodeEvents;
    static const pw_stream_events kStreamEvents;
};

// Each event table is built once, and only the callbacks its binding uses are set; the other
// entries stay null.
const pw_core_events CaptureEngine::Graph::kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onCoreDone;
    events.error = onCoreError;
    return events;
}();

const pw_registry_events CaptureEngine::Graph::kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    events.global_remove = onGlobalRemove;
    return events;
}();

const pw_metadata_events CaptureEngine::Graph::kDefaultsEvents = [] {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = onDefaultsProperty;
    return events;
}();

const pw_metadata_events CaptureEngine::Graph::kSettingsEvents = [] {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = onSettingsProperty;
    return events;
}();

const pw_node_events CaptureEngine::Graph::kMicNodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = onMicNodeInfo;
    return events;
}();

const pw_stream_events CaptureEngine::Graph::kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStreamState;
    events.param_changed = onStreamParam;
    events.io_changed = onStreamIo;
    events.process = onStreamProcess;
    return events;
}();

namespace {

// Numbers the engines within the process, so that the node names and the group stay distinct from
// one engine to the next.
std::atomic<uint32_t> engineCounter{0};

}  // namespace

// ---- Set-up and teardown ------------------------------------------------------------------------

void CaptureEngine::Graph::setUp() {
    initialisePipewire();
    // For example, the third engine of process 4242 is "4242.2", which gives the group
    // "quorel.capture.4242.2".
    const std::string instance = std::to_string(::getpid()) + "." + std::to_string(engineCounter.fetch_add(1));
    group = "quorel.capture." + instance;
    micNodeName = "quorel.capture.microphone." + instance;
    systemNodeName = "quorel.capture.system." + instance;
    const std::string noServer = "Could not connect to the sound server (PipeWire): ";

    loop = pw_thread_loop_new("quorel-capture", nullptr);
    if (loop == nullptr) fail(noServer + errnoText(errno));
    // The real-time client configuration gives the audio thread a real-time priority where the
    // system allows it; the plain one is the fallback.
    context = pw_context_new(pw_thread_loop_get_loop(loop), pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr),
                             0);
    if (context == nullptr) context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (context == nullptr) fail(noServer + errnoText(errno));
    // The loop thread runs from here on, so every later step in set-up holds the loop lock.
    if (const int result = pw_thread_loop_start(loop); result < 0) fail(noServer + spa_strerror(result));

    LoopLock lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) fail(noServer + errnoText(errno));
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry == nullptr) fail(noServer + errnoText(errno));
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
    // The timer is created here, so that armOutputCheck has a source to arm once capture runs.
    outputTimer = pw_loop_add_timer(pw_thread_loop_get_loop(loop), onOutputTimer, this);

    roundTrip();  // every global is known, the metadata objects are bound
    roundTrip();  // their properties have arrived

    // Set-up fails unless the default output is a known Audio/Sink node, since the system stream
    // records that output's monitor.
    const NodeEntry* sink = defaultSink.empty() ? nullptr : nodeNamed(defaultSink, "Audio/Sink");
    if (sink == nullptr) fail("No audio output device: system audio cannot be captured");
    setOutputName(sink->description);

    const NodeEntry* micEntry = nullptr;
    for (const auto& [id, node] : nodes) {
        // The mic is the node whose name equals the device uid and whose media class starts with
        // "Audio/Source". When several match, the last one in id order wins.
        if (node.name == mic.uid && node.mediaClass.rfind("Audio/Source", 0) == 0) {
            micEntry = &node;
            micNodeId = id;
        }
    }
    if (micEntry == nullptr) fail("Microphone not found: " + mic.uid);

    micNode = static_cast<pw_node*>(pw_registry_bind(registry, micNodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (micNode == nullptr) fail("Could not read the microphone from the sound server: " + errnoText(errno));
    pw_node_add_listener(micNode, &micNodeListener, &kMicNodeEvents, this);
    // Waits for the node's info event, which fills micChannels and micPositions.
    roundTrip();
    // The layout is read once; the node's removal is seen in the registry.
    spa_hook_remove(&micNodeListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(micNode));
    micNode = nullptr;
    if (!micInfoSeen) fail("Microphone not found: " + mic.uid);
    // Without a usable "audio.channels" property, the device's own channel count is used, or 1 if
    // that count is not positive.
    if (micChannels == 0) micChannels = mic.inputChannels > 0 ? static_cast<uint32_t>(mic.inputChannels) : 1;

    // The rate is fixed here, and the buffer sizes and stream formats follow it. A different rate
    // seen later is reported as fatal rather than followed.
    rate = forcedRate != 0 ? forcedRate : settingsRate != 0 ? settingsRate : kDefaultRate;
    buffers = std::make_unique<CaptureBuffers>(static_cast<double>(rate), kSystemChannels);
    callback = std::make_unique<CaptureCallback>(*buffers, micChannels);
    pairer = std::make_unique<CyclePairer>(*callback, micChannels, kSystemChannels, rate);
    streams[0].graph = streams[1].graph = this;
    streams[0].side = CyclePairer::kMic;
    streams[1].side = CyclePairer::kSystem;
    // From here on, registry and metadata events count as changes to report. Before this point
    // they only filled the tables.
    watching = true;
}

void CaptureEngine::Graph::roundTrip() {
    synced = false;
    // pw_core_sync returns the new sequence, and the done event carrying it sets synced on the
    // loop thread.
    syncSeq = pw_core_sync(core, PW_ID_CORE, syncSeq);
    timespec deadline{};
    // One absolute deadline covers the whole wait, so wake-ups along the way do not extend it.
    pw_thread_loop_get_time(loop, &deadline, static_cast<int64_t>(kAnswerTimeoutSeconds) * SPA_NSEC_PER_SEC);
    // The wait releases the loop lock so the loop thread can deliver events. A connection error
    // ends the wait early.
    while (!synced && connectionError == 0) {
        if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) {
            fail("The sound server (PipeWire) did not answer within " + std::to_string(kAnswerTimeoutSeconds) +
                 " seconds");
        }
    }
    if (connectionError != 0) {
        fail("Could not connect to the sound server (PipeWire): " +
             (connectionErrorText.empty() ? std::string(spa_strerror(connectionError)) : connectionErrorText));
    }
}

// Under the loop lock.
void CaptureEngine::Graph::destroyStreams() {
    for (Stream& stream : streams) {
        if (stream.stream == nullptr) continue;
        spa_hook_remove(&stream.listener);
        pw_stream_destroy(stream.stream);  // detaches from the audio thread before it returns
        stream.stream = nullptr;
        stream.position.store(nullptr, std::memory_order_relaxed);
        stream.state = PW_STREAM_STATE_UNCONNECTED;
        stream.ended = false;
        stream.error.clear();
        if (pairer) pairer->setStreaming(stream.side, true);
    }
}

void CaptureEngine::Graph::tearDown() {
    // A repeated call, or one after set-up failed before the loop existed, returns here.
    if (loop == nullptr) return;
    {
        LoopLock lock(loop);
        // running is cleared first, so events raised during teardown report nothing.
        running = false;
        destroyStreams();
        if (outputTimer != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), outputTimer);
        outputTimer = nullptr;
        // Each proxy's listener is removed before the proxy is destroyed, so no further event
        // reaches this graph through it.
        auto dropProxy = [](auto*& proxy, spa_hook& hook) {
            if (proxy == nullptr) return;
            spa_hook_remove(&hook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
            proxy = nullptr;
        };
        dropProxy(micNode, micNodeListener);
        dropProxy(settings, settingsListener);
        dropProxy(defaults, defaultsListener);
        dropProxy(registry, registryListener);
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
    }
    // The loop thread is stopped only after the scope's lock is released, and the context and loop
    // are freed after that.
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    context = nullptr;
    pw_thread_loop_destroy(loop);
    loop = nullptr;
}

// ---- Start --------------------------------------------------------------------------------------

void CaptureEngine::Graph::connectStream(Stream& stream) {
    const bool isMic = stream.side == CyclePairer::kMic;
    const std::string what = isMic ? "microphone" : "system audio";
    // For example, at 48000 Hz this gives "1024/48000".
    const std::string latency = std::to_string(kQuantum) + "/" + std::to_string(rate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Production",
        PW_KEY_APP_NAME, "Quorel", PW_KEY_NODE_NAME, isMic ? micNodeName.c_str() : systemNodeName.c_str(),
        PW_KEY_NODE_DESCRIPTION, isMic ? "Quorel microphone capture" : "Quorel system audio capture",
        PW_KEY_MEDIA_NAME, isMic ? "Quorel microphone" : "Quorel system audio", PW_KEY_NODE_GROUP, group.c_str(),
        PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    if (props == nullptr) fail("Could not create the " + what + " stream: " + errnoText(errno));
    if (isMic) {
        // Without these the session manager silently moves the stream to another source (possibly a
        // monitor) when the microphone goes; the stream must end instead.
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, mic.uid.c_str());
        pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    } else {
        // No target: the stream records the default output's monitor and follows the default.
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    stream.stream = pw_stream_new(core, isMic ? "quorel-microphone" : "quorel-system", props);
    if (stream.stream == nullptr) fail("Could not create the " + what + " stream: " + errnoText(errno));
    pw_stream_add_listener(stream.stream, &stream.listener, &kStreamEvents, &stream);

    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = isMic ? micChannels : kSystemChannels;
    if (isMic) {
        if (micPositions.empty()) {
            // Without known positions the mic format is marked unpositioned. The system stream is
            // always stereo FL/FR.
            info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
        } else {
            std::copy(micPositions.begin(), micPositions.end(), info.position);
        }
    } else {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof(podBuffer));
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // RT_PROCESS calls onStreamProcess on the audio thread itself, and MAP_BUFFERS gives it mapped
    // data pointers. Only the mic stream is kept from reconnecting elsewhere.
    uint32_t flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS;
    if (isMic) flags |= PW_STREAM_FLAG_DONT_RECONNECT;
    const int result = pw_stream_connect(stream.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(flags), params, 1);
    if (result < 0) fail("Could not connect the " + what + " stream: " + spa_strerror(result));
}

void CaptureEngine::Graph::start() {
    const char* stoppedText = "This capture was stopped; a new capture is needed to record again";
    if (loop == nullptr) fail(stoppedText);
    LoopLock lock(loop);
    // A second start() on a running engine does nothing, while one after stop() fails.
    if (running) return;
    if (stopped) fail(stoppedText);
    try {
        // Both streams are connected before the wait. Their state events on the loop thread wake
        // the wait below.
        for (Stream& stream : streams) connectStream(stream);
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, static_cast<int64_t>(CaptureEngine::kStartTimeoutSeconds) *
                                                     SPA_NSEC_PER_SEC);
        for (;;) {
            Stream& micStream = streams[CyclePairer::kMic];
            Stream& systemStream = streams[CyclePairer::kSystem];
            if (micStream.state == PW_STREAM_STATE_ERROR) fail("The microphone stream failed: " + micStream.error);
            if (systemStream.state == PW_STREAM_STATE_ERROR) {
                fail("The system audio stream failed: " + systemStream.error);
            }
            // A mic node gone from the registry is reported differently from a stream that the
            // server ended.
            if (micStream.ended || nodes.count(micNodeId) == 0) {
                fail(nodes.count(micNodeId) == 0 ? "Microphone not found: " + mic.uid
                                                 : "The sound server ended the microphone stream");
            }
            if (systemStream.ended) fail("The sound server ended the system audio stream");
            if (connectionError != 0) {
                fail("The connection to the sound server (PipeWire) broke: " + connectionErrorText);
            }
            if (micStream.state == PW_STREAM_STATE_STREAMING && systemStream.state == PW_STREAM_STATE_STREAMING) {
                break;
            }
            if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) {
                fail("The sound server did not start the capture within " +
                     std::to_string(CaptureEngine::kStartTimeoutSeconds) + " seconds (microphone stream " +
                     stateText(micStream.state) + ", system audio stream " + stateText(systemStream.state) + ")");
            }
        }
    } catch (...) {
        // Both streams are destroyed, leaving the graph as it was before start(), so start() may
        // be tried again.
        destroyStreams();
        throw;
    }
    // Runs only once both streams are streaming. Rates negotiated while starting are checked here,
    // because onStreamParam reports only while running.
    running = true;
    for (const Stream& stream : streams) {
        if (stream.negotiatedRate != 0 && stream.negotiatedRate != rate) report(true, kSampleRateChanged);
    }
}

// ---- Graph watching (loop thread) ---------------------------------------------------------------

const NodeEntry* CaptureEngine::Graph::nodeNamed(const std::string& name, const char* mediaClass) const {
    for (const auto& [id, node] : nodes) {
        if (node.name == name && node.mediaClass == mediaClass) return &node;
    }
    return nullptr;
}

void CaptureEngine::Graph::setOutputName(const std::string& name) {
    std::lock_guard guard(outputMutex);
    outputName = name.empty() ? kOutputFallbackName : name;
}

void CaptureEngine::Graph::report(bool fatal, const std::string& text) {
    // Fatal texts are deduplicated through `reported`, while output-name changes are always sent.
    if (fatal && !reported.insert(text).second) return;
    std::weak_ptr<ReportTarget> weakTarget = reports;
    // The posted work holds only a weak pointer, so it neither keeps the target alive nor fails
    // once the engine is gone.
    owner.post([weakTarget, fatal, text] {
        const std::shared_ptr<ReportTarget> target = weakTarget.lock();
        if (!target) return;
        // Held while the handler runs: the engine's destructor (on another thread) waits for it, and
        // a handler that destroys the engine re-enters it on this thread.
        std::lock_guard guard(target->mutex);
        if (!target->alive) return;
        const CaptureSource::Report handler = fatal ? target->onFatal : target->onOutputChanged;
        if (handler) handler(text);
    });
}

void CaptureEngine::Graph::armOutputCheck() {
    if (outputTimer == nullptr) return;
    timespec value{};
    // With 1500 ms, for example, the timer gets 1 s and 500000000 ns. Re-arming replaces a pending
    // expiry, so a burst of events leads to one check.
    value.tv_sec = CaptureEngine::kOutputGraceMilliseconds / 1000;
    value.tv_nsec = (CaptureEngine::kOutputGraceMilliseconds % 1000) * 1000000L;
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), outputTimer, &value, nullptr, false);
}

void CaptureEngine::Graph::checkOutput() {
    // Reports a lost output only when no default is named, or when the named one is not a present
    // Audio/Sink node.
    if (!running) return;
    if (defaultSink.empty() || nodeNamed(defaultSink, "Audio/Sink") == nullptr) report(true, kOutputLost);
}

void CaptureEngine::Graph::onOutputTimer(void* data, uint64_t) {
    static_cast<Graph*>(data)->recheckOutput();
}

// While another client's binding of the metadata is being set up, the server does not forward its
// changes to the bindings made before, so a client that connects (pactl, any sound player) when the
// session manager names the new default output makes this engine miss that change. A fresh binding
// is sent every current value: once they are in (the sync after it), the default output is known.
void CaptureEngine::Graph::recheckOutput() {
    if (!running) return;
    bindDefaults();
    // The sync follows the rebind. Its done event, matched by recheckSeq, runs checkOutput once
    // the fresh values are in.
    recheckSeq = pw_core_sync(core, PW_ID_CORE, recheckSeq);
}

void CaptureEngine::Graph::bindDefaults() {
    if (defaults != nullptr) {
        spa_hook_remove(&defaultsListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(defaults));
        defaults = nullptr;
    }
    // With the defaults global gone nothing is bound, and defaultSink keeps its last value.
    if (defaultsId == SPA_ID_INVALID) return;
    defaults = static_cast<pw_metadata*>(
        pw_registry_bind(registry, defaultsId, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (defaults != nullptr) pw_metadata_add_listener(defaults, &defaultsListener, &kDefaultsEvents, this);
}

void CaptureEngine::Graph::onCoreDone(void* data, uint32_t id, int seq) {
    auto* graph = static_cast<Graph*>(data);
    // A done event may answer either a set-up round trip or an output recheck, which carry
    // separate sequences.
    if (id == PW_ID_CORE && seq == graph->syncSeq) {
        graph->synced = true;
        pw_thread_loop_signal(graph->loop, false);
    }
    if (id == PW_ID_CORE && seq == graph->recheckSeq) graph->checkOutput();
}

void CaptureEngine::Graph::onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* graph = static_cast<Graph*>(data);
    // Errors about single objects (such as a call on a node that has just gone) are not ours to
    // report: the streams report their own failures. Only a broken connection counts.
    if (id != PW_ID_CORE || (res != -EPIPE && res != -ECONNRESET)) return;
    graph->connectionError = res != 0 ? res : -EIO;
    graph->connectionErrorText = message != nullptr ? message : spa_strerror(res);
    if (graph->running) graph->report(true, kCaptureDeviceLost);
    // Wakes a waiting set-up or start() so that it fails at once.
    pw_thread_loop_signal(graph->loop, false);
}

void CaptureEngine::Graph::onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                    const spa_dict* props) {
    auto* graph = static_cast<Graph*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        NodeEntry entry{propertyOf(props, PW_KEY_NODE_NAME), propertyOf(props, PW_KEY_NODE_DESCRIPTION),
                        propertyOf(props, PW_KEY_MEDIA_CLASS)};
        // Before watching, nodes only fill the table. Afterwards, a node that matches the
        // already-named default output updates the output name.
        const bool becomesDefaultOutput =
            graph->watching && entry.name == graph->defaultSink && entry.mediaClass == "Audio/Sink";
        graph->nodes[id] = std::move(entry);
        if (becomesDefaultOutput) {
            // The default named an output before its node was announced.
            const std::string& description = graph->nodes[id].description;
            graph->setOutputName(description);
            if (graph->running) graph->report(false, description.empty() ? kOutputFallbackName : description);
        }
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        // The session manager links the system stream anew when the default output changes: the
        // registry always tells of that, even when the change of the default does not arrive.
        pw_stream* system = graph->streams[CyclePairer::kSystem].stream;
        // The link's input node id, as text, is compared with the system stream's node id.
        if (graph->running && system != nullptr &&
            propertyOf(props, PW_KEY_LINK_INPUT_NODE) == std::to_string(pw_stream_get_node_id(system))) {
            graph->armOutputCheck();
        }
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
    const std::string name = propertyOf(props, PW_KEY_METADATA_NAME);
    // Only the first globals named "default" and "settings" are bound.
    if (name == "default" && graph->defaultsId == SPA_ID_INVALID) {
        graph->defaultsId = id;
        graph->bindDefaults();
    } else if (name == "settings" && graph->settings == nullptr) {
        graph->settings = static_cast<pw_metadata*>(
            pw_registry_bind(graph->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (graph->settings != nullptr) {
            pw_metadata_add_listener(graph->settings, &graph->settingsListener, &kSettingsEvents, graph);
        }
    }
}

void CaptureEngine::Graph::onGlobalRemove(void* data, uint32_t id) {
    auto* graph = static_cast<Graph*>(data);
    // The id is reset so that a later "default" global can be bound in onGlobal.
    if (id == graph->defaultsId) graph->defaultsId = SPA_ID_INVALID;
    const auto found = graph->nodes.find(id);
    if (found == graph->nodes.end()) return;
    const bool wasOutput = found->second.name == graph->defaultSink && found->second.mediaClass == "Audio/Sink";
    graph->nodes.erase(found);
    // Losing the mic node is fatal once running, and it wakes start() if start() is waiting.
    if (id == graph->micNodeId) {
        if (graph->running) graph->report(true, kMicDisconnected);
        pw_thread_loop_signal(graph->loop, false);
    }
    // The default output vanishing arms the delayed check, which reports only if no present output
    // is named by then.
    if (wasOutput && graph->running) graph->armOutputCheck();
}

int CaptureEngine::Graph::onDefaultsProperty(void* data, uint32_t subject, const char* key, const char*,
                                             const char* value) {
    auto* graph = static_cast<Graph*>(data);
    if (subject != PW_ID_CORE) return 0;
    // A chosen output: the session manager answers with the default one, which may not reach this
    // binding (see recheckOutput); the check reads the defaults afresh.
    if (key != nullptr && std::strcmp(key, "default.configured.audio.sink") == 0) {
        if (graph->running) graph->armOutputCheck();
        return 0;
    }
    // A null key clears every property.
    if (key != nullptr && std::strcmp(key, "default.audio.sink") != 0) return 0;
    // A value of {"name":"alsa_output.x"} gives "alsa_output.x". A null key, a null value or a
    // non-object gives "", meaning no default.
    const std::string sink = key != nullptr ? defaultNodeName(value) : "";
    // A repeated value changes nothing and reports nothing.
    if (sink == graph->defaultSink) return 0;
    graph->defaultSink = sink;
    if (!graph->watching) return 0;
    const NodeEntry* node = sink.empty() ? nullptr : graph->nodeNamed(sink, "Audio/Sink");
    // A named output whose node is not yet announced is resolved either in onGlobal or by the
    // delayed check.
    if (node == nullptr) {
        if (graph->running) graph->armOutputCheck();
        return 0;
    }
    graph->setOutputName(node->description);
    if (graph->running) graph->report(false, node->description.empty() ? kOutputFallbackName : node->description);
    return 0;
}

int CaptureEngine::Graph::onSettingsProperty(void* data, uint32_t subject, const char* key, const char*,
                                             const char* value) {
    auto* graph = static_cast<Graph*>(data);
    if (subject != PW_ID_CORE || key == nullptr) return 0;
    // strtoul reads non-numeric text as 0, and 0 leaves that rate out of the choice in setUp.
    const uint32_t number = value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
    if (std::strcmp(key, "clock.rate") == 0) graph->settingsRate = number;
    if (std::strcmp(key, "clock.force-rate") == 0) graph->forcedRate = number;
    return 0;
}

void CaptureEngine::Graph::onMicNodeInfo(void* data, const pw_node_info* info) {
    auto* graph = static_cast<Graph*>(data);
    // Only the first info event is read.
    if (graph->micInfoSeen || info == nullptr) return;  // the layout is fixed at set-up
    graph->micInfoSeen = true;
    const std::string channels = propertyOf(info->props, "audio.channels");
    const unsigned long count = channels.empty() ? 0 : std::strtoul(channels.c_str(), nullptr, 10);
    // A count that is 0, unreadable or above SPA_AUDIO_MAX_CHANNELS leaves micChannels at 0 for
    // the fallback in setUp.
    if (count > 0 && count <= SPA_AUDIO_MAX_CHANNELS) {
        graph->micChannels = static_cast<uint32_t>(count);
        graph->micPositions = channelPositions(propertyOf(info->props, "audio.position"), graph->micChannels);
    }
}

// ---- The streams --------------------------------------------------------------------------------

void CaptureEngine::Graph::onStreamState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* stream = static_cast<Stream*>(data);
    Graph* graph = stream->graph;
    stream->state = state;
    if (error != nullptr) stream->error = error;
    // ended marks a fall back to unconnected from any other state. start() and the fatal report
    // treat this as the stream ending.
    if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) stream->ended = true;
    graph->pairer->setStreaming(stream->side, state == PW_STREAM_STATE_STREAMING);
    if (graph->running && (state == PW_STREAM_STATE_ERROR || stream->ended)) {
        graph->report(true, stream->side == CyclePairer::kMic ? kMicDisconnected : kCaptureDeviceLost);
    }
    pw_thread_loop_signal(graph->loop, false);
}

void CaptureEngine::Graph::onStreamParam(void* data, uint32_t id, const spa_pod* param) {
    auto* stream = static_cast<Stream*>(data);
    Graph* graph = stream->graph;
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(param, &info) < 0) return;
    stream->negotiatedRate = info.rate;
    // Once running, only a rate different from the fixed one matters. Before that, start() checks
    // negotiatedRate.
    if (graph->running && info.rate != graph->rate) graph->report(true, kSampleRateChanged);
}

void CaptureEngine::Graph::onStreamIo(void* data, uint32_t id, void* area, uint32_t size) {
    auto* stream = static_cast<Stream*>(data);
    if (id != SPA_IO_Position) return;
    // A null or too-small area clears the position, so the audio thread then offers unstamped
    // blocks.
    auto* position = area != nullptr && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr;
    // The release store pairs with the acquire load in onStreamProcess, so the audio thread sees
    // the pointer only after this store.
    stream->position.store(position, std::memory_order_release);
}

// The audio thread. No lock, allocation, logging or system call from here on.
void CaptureEngine::Graph::onStreamProcess(void* data) {
    auto* stream = static_cast<Stream*>(data);
    CycleStamp stamp;
    if (const spa_io_position* position = stream->position.load(std::memory_order_acquire)) {
        stamp.valid = true;
        stamp.clockId = position->clock.id;
        stamp.position = position->clock.position;
        stamp.nanos = position->clock.nsec;
        // The rate is the denominator of the clock's rate fraction, for example 48000 from
        // 1/48000.
        stamp.rate = position->clock.rate.denom;
    }
    // Every queued buffer is drained and given back in this call, and each one is offered with the
    // same cycle stamp.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream->stream)) {
        const spa_buffer* spaBuffer = buffer->buffer;
        if (spaBuffer != nullptr && spaBuffer->n_datas > 0) {
            const spa_data& block = spaBuffer->datas[0];
            const void* samples = nullptr;
            uint32_t bytes = 0;
            if (block.data != nullptr && block.chunk != nullptr) {
                // Offset and size are clamped to maxsize, so the range handed to the pairer stays
                // within the block. For example, maxsize 8192, offset 8000 and size 1024 give 192
                // bytes.
                const uint32_t offset = SPA_MIN(block.chunk->offset, block.maxsize);
                bytes = SPA_MIN(block.chunk->size, block.maxsize - offset);
                samples = static_cast<const uint8_t*>(block.data) + offset;
            }
            // A block without data or chunk still reaches the pairer, with null samples and 0
            // bytes.
            stream->graph->pairer->offer(stream->side, stamp, samples, bytes);
        }
        pw_stream_queue_buffer(stream->stream, buffer);
    }
}

// ---- CaptureEngine ------------------------------------------------------------------------------

CaptureSourceFactory CaptureEngine::factory(OwnerThread& owner) {
    // The factory keeps a reference to `owner`, so the owner thread must outlive every engine it
    // makes.
    return [&owner](const InputDevice& mic) -> std::unique_ptr<CaptureSource> {
        return std::make_unique<CaptureEngine>(owner, mic);
    };
}

CaptureEngine::CaptureEngine(OwnerThread& owner, const InputDevice& mic) : graph_(std::make_unique<Graph>(owner, mic)) {
    try {
        graph_->setUp();
    } catch (...) {
        graph_->tearDown();
        throw;
    }
}

CaptureEngine::~CaptureEngine() {
    // After stop(), alive is cleared under the target's mutex. That waits for any handler running
    // on the owner's thread, and work posted later finds alive false.
    stop();
    std::lock_guard guard(graph_->reports->mutex);
    graph_->reports->alive = false;
}

const InputDevice& CaptureEngine::mic() const {
    return graph_->mic;
}

std::string CaptureEngine::outputName() const {
    std::lock_guard guard(graph_->outputMutex);
    return graph_->outputName;
}

// The rate is written only in setUp, so it is read without the loop lock.
double CaptureEngine::sampleRate() const {
    return graph_->rate;
}

uint32_t CaptureEngine::micDeviceChannels() const {
    return graph_->micChannels;
}

uint32_t CaptureEngine::systemChannels() const {
    return kSystemChannels;
}

CaptureBuffers& CaptureEngine::buffers() const {
    return *graph_->buffers;
}

void CaptureEngine::setReports(Report onFatal, Report onOutputChanged) {
    std::lock_guard guard(graph_->reports->mutex);
    graph_->reports->onFatal = std::move(onFatal);
    graph_->reports->onOutputChanged = std::move(onOutputChanged);
}

void CaptureEngine::start() {
    graph_->start();
}

void CaptureEngine::stop() {
    if (graph_->loop == nullptr) return;
    {
        LoopLock lock(graph_->loop);
        // Marks the engine stopped under the loop lock, so that start() refuses it from then on.
        graph_->stopped = true;
    }
    graph_->tearDown();
}

CaptureEngine::Pairing CaptureEngine::pairing() const {
    return {graph_->pairer->pairedCycles(), graph_->pairer->loneBlocks(), graph_->pairer->droppedBeforeStart()};
}

std::string CaptureEngine::micStreamNodeName() const {
    return graph_->micNodeName;
}

std::string CaptureEngine::systemStreamNodeName() const {
    return graph_->systemNodeName;
}

}  // namespace quorel
