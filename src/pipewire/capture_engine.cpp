/*
 * Runs a two-stream PipeWire capture: one stream records the chosen microphone, the other system
 * audio, and both feed a CapturePairing. The constructor connects and reads the microphone's
 * format through CaptureGraphWatch, so a connection failure surfaces as CaptureSetupError from
 * construction. start creates and connects both streams, then waits on the connection until both
 * stream or something fails. stop tears everything down, and a stopped engine cannot start again.
 * running and the streams are touched under the connection's lock, while the output name has its
 * own mutex.
 */
#include "pipewire/capture_engine.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#include "capture/capture_setup_error.h"
#include "pipewire/capture_graph_watch.h"
#include "pipewire/capture_pairing.h"
#include "pipewire/capture_reports.h"
#include "pipewire/capture_stream.h"
#include "pipewire/pipewire_connection.h"

namespace quorel {

namespace {

// Used when the graph reading gives no rate.
constexpr uint32_t kDefaultRate = 48000;
// System audio is captured as two channels, whatever the output device has.
constexpr uint32_t kSystemChannels = 2;
// Bounds both the connection's answer wait and the reading of the microphone's format.
constexpr int kAnswerTimeoutSeconds = 5;
constexpr const char* kStoppedText =
    "This capture was stopped; a new capture is needed to record again";

// Shared by every engine in the process, so engines made in one process get distinct node names
// and groups.
std::atomic<uint32_t> engineCounter{0};

[[noreturn]] void fail(const std::string& text) {
    throw CaptureSetupError(text);
}

}  // namespace

struct CaptureEngine::Parts {
    Parts(OwnerThread& owner, const InputDevice& device) : mic(device), reports(owner) {}

    InputDevice mic;
    CaptureReports reports;
    std::string group;  // node.group of both streams, unique per engine
    std::string micNodeName;
    std::string systemNodeName;

    std::unique_ptr<PipeWireConnection> connection;
    std::unique_ptr<CaptureGraphWatch> watch;
    std::unique_ptr<CapturePairing> pairing;
    // Indexed by CyclePairer::kMic and kSystem. Both are null before start, after a failed start
    // and after teardown.
    std::array<std::unique_ptr<CaptureStream>, 2> streams;  // by CyclePairer::Side

    uint32_t rate = kDefaultRate;
    uint32_t micChannels = 0;
    std::string micPositions;
    // Mutable so the const accessor outputName() can lock it; it guards outputName, which the
    // watch callback writes.
    mutable std::mutex outputMutex;
    std::string outputName = "output";
    // Event-thread state (and the owner's, under the connection's lock).
    bool running = false;

    void setUp();
    void tearDown();
    void start();
    void destroyStreams();
    void onStreamChanged(CyclePairer::Side side);
    bool startSettled() const;
};

// ---- Set-up and teardown ------------------------------------------------------------------------

void CaptureEngine::Parts::setUp() {
    // With pid 1234 and counter 0 the instance is "1234.0", which gives the group
    // "quorel.capture.1234.0". The pid keeps names apart between processes and the counter keeps
    // them apart within one.
    const std::string instance =
        std::to_string(::getpid()) + "." + std::to_string(engineCounter.fetch_add(1));
    group = "quorel.capture." + instance;
    micNodeName = "quorel.capture.microphone." + instance;
    systemNodeName = "quorel.capture.system." + instance;

    PipeWireConnection::Options options;
    options.name = "quorel-capture";
    options.timeout = std::chrono::seconds(kAnswerTimeoutSeconds);
    options.realtime = true;
    auto connected = PipeWireConnection::connect(options);
    // Throws CaptureSetupError, which the constructor catches so it can tear down before
    // rethrowing.
    if (!connected)
        fail("Could not connect to the sound server (PipeWire): " + connected.error().cause());
    connection = std::move(connected).value();
    watch = std::make_unique<CaptureGraphWatch>(
        *connection, reports,
        [this](const std::string& name) {
            std::lock_guard guard(outputMutex);
            outputName = name;
        },
        CaptureEngine::kOutputGraceMilliseconds);
    const CaptureGraphWatch::Reading reading = watch->read(mic, kAnswerTimeoutSeconds);
    // The channel count falls back in steps: the graph reading, then the device's own count when
    // positive, then 1. A reading of 0 with inputChannels 2 gives 2; both 0 gives 1.
    micChannels = reading.micChannels != 0 ? reading.micChannels
                  : mic.inputChannels > 0  ? static_cast<uint32_t>(mic.inputChannels)
                                           : 1;
    micPositions = reading.micPositions;
    rate = reading.rate != 0 ? reading.rate : kDefaultRate;
    // The pairing is sized once from the rate and channel counts decided above, and start relies
    // on it existing.
    pairing = std::make_unique<CapturePairing>(rate, micChannels, kSystemChannels);
}

void CaptureEngine::Parts::tearDown() {
    // Does nothing when there is no connection, so a second stop, or the destructor after stop,
    // has no effect.
    if (!connection) return;
    {
        // running is cleared and the streams destroyed while the connection's lock is held, as the
        // rule for state shared with the event thread requires.
        auto held = connection->lock();
        running = false;
        if (watch) watch->stopReporting();
        destroyStreams();
        watch.reset();
    }
    // Reset outside the block, so the guard taken from the connection is released before the
    // connection goes.
    connection.reset();
}

// Under the connection's lock.
void CaptureEngine::Parts::destroyStreams() {
    for (auto& stream : streams) stream.reset();
}

// ---- Start --------------------------------------------------------------------------------------

bool CaptureEngine::Parts::startSettled() const {
    // Dereferences both streams, so this is only called while start holds them.
    const CaptureStream& micStream = *streams[CyclePairer::kMic];
    const CaptureStream& systemStream = *streams[CyclePairer::kSystem];
    // The wait ends on a failure or end of either stream, on the microphone vanishing, on a broken
    // connection, or when both stream; start then works out which of these happened.
    return micStream.failed() || systemStream.failed() || micStream.ended() ||
           systemStream.ended() || !watch->micPresent() || !connection->connected() ||
           (micStream.streaming() && systemStream.streaming());
}

void CaptureEngine::Parts::start() {
    // stop resets the connection, so a stopped engine fails here with kStoppedText.
    if (!connection) fail(kStoppedText);
    auto held = connection->lock();
    // A second start on a running engine does nothing.
    if (running) return;
    try {
        for (const CyclePairer::Side side : {CyclePairer::kMic, CyclePairer::kSystem}) {
            const bool isMic = side == CyclePairer::kMic;
            // Each stream's change callback runs onStreamChanged for its own side, which reports
            // losses and wakes the wait below.
            streams[side] = std::make_unique<CaptureStream>(
                pairing->pairer(), side, [this, side] { onStreamChanged(side); });
            CaptureStream::Settings settings;
            settings.nodeName = isMic ? micNodeName : systemNodeName;
            settings.group = group;
            settings.rate = rate;
            settings.channels = isMic ? micChannels : kSystemChannels;
            if (isMic) {
                settings.positions = micPositions;
                // Only the microphone stream gets positions and a target device; the system stream
                // is given neither.
                settings.target = mic.uid;
            }
            if (auto failed = streams[side]->connect(connection->core(), settings)) fail(*failed);
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(CaptureEngine::kStartTimeoutSeconds);
        // Checks startSettled until it holds or the deadline passes; onStreamChanged wakes it on
        // every stream change.
        connection->wait([this] { return startSettled(); }, deadline);
        const CaptureStream& micStream = *streams[CyclePairer::kMic];
        const CaptureStream& systemStream = *streams[CyclePairer::kSystem];
        if (micStream.failed()) fail("The microphone stream failed: " + micStream.error());
        if (systemStream.failed()) fail("The system audio stream failed: " + systemStream.error());
        // When the microphone is gone the message names its uid, whether or not its stream also
        // ended.
        if (micStream.ended() || !watch->micPresent()) {
            fail(!watch->micPresent() ? "Microphone not found: " + mic.uid
                                      : "The sound server ended the microphone stream");
        }
        if (systemStream.ended()) fail("The sound server ended the system audio stream");
        if (!connection->connected()) {
            fail("The connection to the sound server (PipeWire) broke: " +
                 connection->failureCause());
        }
        // Reached when the deadline passed with neither stream failed nor ended and the connection
        // still up.
        if (!micStream.streaming() || !systemStream.streaming()) {
            fail("The sound server did not start the capture within " +
                 std::to_string(CaptureEngine::kStartTimeoutSeconds) +
                 " seconds (microphone stream " + micStream.stateText() + ", system audio stream " +
                 systemStream.stateText() + ")");
        }
    } catch (...) {
        // Any failure leaves no streams behind and running false, so a later start builds both
        // streams afresh.
        destroyStreams();
        throw;
    }
    // Set only once both streams stream, so onStreamChanged reports losses only from here on.
    running = true;
    watch->startReporting(streams[CyclePairer::kSystem]->nodeId());
    for (const auto& stream : streams) {
        // A negotiated rate other than the one the pairing was sized for is fatal; 0 means not yet
        // negotiated and is ignored.
        if (stream->negotiatedRate() != 0 && stream->negotiatedRate() != rate)
            reports.fatal(CaptureReports::kSampleRateChanged);
    }
}

// The event thread.
void CaptureEngine::Parts::onStreamChanged(CyclePairer::Side side) {
    const CaptureStream& stream = *streams[side];
    if (running && (stream.failed() || stream.ended())) {
        reports.fatal(side == CyclePairer::kMic ? CaptureReports::kMicDisconnected
                                                : CaptureReports::kCaptureDeviceLost);
    }
    if (running && stream.negotiatedRate() != 0 && stream.negotiatedRate() != rate)
        reports.fatal(CaptureReports::kSampleRateChanged);
    // Always wakes the waiters, even before running is set, so the wait in start re-checks its
    // condition after every change.
    connection->wakeWaiters();
}

// ---- CaptureEngine ------------------------------------------------------------------------------

CaptureSourceFactory CaptureEngine::factory(OwnerThread& owner) {
    // Captures owner by reference, so the owner must outlive the factory and every engine it
    // makes.
    return [&owner](const InputDevice& mic) -> std::unique_ptr<CaptureSource> {
        return std::make_unique<CaptureEngine>(owner, mic);
    };
}

CaptureEngine::CaptureEngine(OwnerThread& owner, const InputDevice& mic)
    : parts_(std::make_unique<Parts>(owner, mic)) {
    // A constructor that throws never runs the destructor, so a partly built connection or watch
    // is torn down here before the error goes on.
    try {
        parts_->setUp();
    } catch (...) {
        parts_->tearDown();
        throw;
    }
}

CaptureEngine::~CaptureEngine() {
    // The streams and the connection are torn down before the reports are closed.
    stop();
    parts_->reports.close();
}

const InputDevice& CaptureEngine::mic() const {
    return parts_->mic;
}

std::string CaptureEngine::outputName() const {
    std::lock_guard guard(parts_->outputMutex);
    return parts_->outputName;
}

double CaptureEngine::sampleRate() const {
    return parts_->rate;
}

uint32_t CaptureEngine::micDeviceChannels() const {
    return parts_->micChannels;
}

uint32_t CaptureEngine::systemChannels() const {
    return kSystemChannels;
}

CaptureBuffers& CaptureEngine::buffers() const {
    // pairing is created in setUp, so this is valid on any engine whose construction succeeded.
    return parts_->pairing->buffers();
}

void CaptureEngine::setReports(Report onFatal, Report onOutputChanged) {
    parts_->reports.setHandlers(std::move(onFatal), std::move(onOutputChanged));
}

void CaptureEngine::start() {
    parts_->start();
}

void CaptureEngine::stop() {
    parts_->tearDown();
}

CaptureEngine::Pairing CaptureEngine::pairing() const {
    const CyclePairer& pairer = parts_->pairing->pairer();
    return {pairer.pairedCycles(), pairer.loneBlocks(), pairer.droppedBeforeStart()};
}

std::string CaptureEngine::micStreamNodeName() const {
    return parts_->micNodeName;
}

std::string CaptureEngine::systemStreamNodeName() const {
    return parts_->systemNodeName;
}

}  // namespace quorel
