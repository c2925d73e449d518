/*
 * Records a chosen microphone and the monitor of the default output through PulseAudio, and feeds
 * both to a StreamAligner that pairs their frames. The constructor connects, checks the devices
 * and builds buffers, callback and aligner at the server's rate. start() opens both record streams
 * under the loop's lock, waits until both are ready, then installs loss and subscription handlers
 * and follows the default sink. Failures and output changes are posted to the owner's thread
 * through a shared Reports, which the destructor marks dead after stop() so that no late post
 * calls a handler.
 */
#include "pulse/pulse_capture_engine.h"

#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <atomic>
#include <mutex>
#include <set>

#include "capture/capture_callback.h"
#include "capture/capture_setup_error.h"
#include "pulse/pulse_connection.h"
#include "pulse/pulse_devices.h"
#include "pulse/stream_aligner.h"

namespace quorel {
namespace {

// The system side is always recorded as stereo; the channel map lets the server remap whatever
// layout the output has.
constexpr uint32_t kSystemChannels = 2;
// The fragment size asked of the server: 20 ms, which is 960 frames at 48000 Hz.
constexpr uint32_t kFragmentMilliseconds = 20;
// The largest skew the aligner accepts between the two sides: 250 ms, which is 12000 frames at
// 48000 Hz.
constexpr uint32_t kMaxSkewMilliseconds = 250;

// The reports' receiver, shared with work posted to the owner so that it outlives the engine while
// posts are pending and forgets the handlers once the engine is gone.
struct Reports {
    std::mutex mutex;
    CaptureSource::Report onFatal;
    CaptureSource::Report onOutputChanged;
    // Fatal reasons already delivered, so that each fatal reason reaches onFatal only once.
    std::set<std::string> reported;
    bool alive = true;
};

}  // namespace

// Everything the loop thread's callbacks touch, kept behind one heap pointer, so the raw pointer
// given to them as userdata keeps its address.
struct PulseCaptureEngine::Parts {
    OwnerThread& owner;
    InputDevice mic;
    // Replaced by the server's rate in the constructor when the server reports a positive one.
    uint32_t rate = 48000;
    uint32_t micChannels = 1;
    PulseDeviceList::Output output;  // loop thread once started (outputName() takes the lock)
    std::unique_ptr<CaptureBuffers> buffers;
    std::unique_ptr<CaptureCallback> callback;
    std::unique_ptr<StreamAligner> aligner;
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    pa_stream* micStream = nullptr;
    pa_stream* systemStream = nullptr;
    pa_time_event* graceTimer = nullptr;
    bool started = false;
    bool stopping = false;  // under the loop's lock
    // Last, so that it goes first: its loop thread stops before anything a callback uses.
    std::unique_ptr<PulseConnection> connection;

    Parts(OwnerThread& o, const InputDevice& m) : owner(o), mic(m) {}

    // The task holds its own copy of the shared Reports, so the receiver lives until the task
    // runs. The handler is copied under the mutex and called outside it, so a handler may call
    // setReports.
    void post(const std::string& reason, bool fatal) {
        auto shared = reports;
        owner.post([shared, reason, fatal] {
            CaptureSource::Report handler;
            {
                std::lock_guard lock(shared->mutex);
                if (!shared->alive) return;
                // Output changes are always delivered. A repeated fatal reason, such as
                // capture_device_lost from both a stream failure and a lost connection, reaches
                // the handler once.
                if (fatal && !shared->reported.insert(reason).second) return;
                handler = fatal ? shared->onFatal : shared->onOutputChanged;
            }
            if (handler) handler(reason);
        });
    }

    pa_stream* makeStream(const char* name, uint32_t channels, const std::string& device,
                          pa_stream_flags_t extra);
    void read(pa_stream* stream, StreamAligner::Side side);
    StreamAligner::Side sideOf(pa_stream* stream) const {
        return stream == micStream ? StreamAligner::Side::mic : StreamAligner::Side::system;
    }
    void followDefaultSink();
    void onSinkInfo(const pa_sink_info* info);
    void armGrace();
    void disarmGrace();
    void closeStreams();
};

void PulseCaptureEngine::Parts::read(pa_stream* stream, StreamAligner::Side side) {
    // Bytes per frame, e.g. 8 for stereo floats, so 7680 bytes give 960 frames.
    const size_t frameBytes =
        sizeof(float) * (side == StreamAligner::Side::mic ? micChannels : kSystemChannels);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        // A failed peek or an empty buffer ends the drain; pa_stream_drop may be called only after
        // a peek that returned data or a hole.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        const uint64_t host = unreadCaptureNanos(stream);
        const auto frames = static_cast<uint32_t>(bytes / frameBytes);
        // Null data with a nonzero size is a hole in the stream, passed on as pushHole with its
        // frame count.
        if (data == nullptr) {
            aligner->pushHole(side, frames, host);
        } else {
            aligner->push(side, static_cast<const float*>(data), frames, host);
        }
        pa_stream_drop(stream);
    }
}

pa_stream* PulseCaptureEngine::Parts::makeStream(const char* name, uint32_t channels,
                                                 const std::string& device,
                                                 pa_stream_flags_t extra) {
    // Native-endian floats at the engine's rate; the default map for the channel count lets the
    // server convert the device's layout.
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, static_cast<uint8_t>(channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(connection->context(), name, &format, &map);
    if (stream == nullptr) return nullptr;
    auto* self = this;
    // Both callbacks receive the Parts pointer as userdata; closeStreams clears them before the
    // stream is released.
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* s, size_t, void* data) {
            auto* parts = static_cast<Parts*>(data);
            parts->read(s, parts->sideOf(s));
        },
        self);
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* data) {
            auto* parts = static_cast<Parts*>(data);
            const pa_stream_state_t state = pa_stream_get_state(s);
            // Only a running engine reports: failures during start() surface as its exceptions,
            // and those during stop() are expected.
            if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !parts->stopping &&
                parts->started) {
                parts->post(parts->sideOf(s) == StreamAligner::Side::mic ? "microphone_disconnected"
                                                                         : "capture_device_lost",
                            true);
            }
            // Wakes the thread waiting in start() for both streams to become ready.
            parts->connection->wake();
        },
        self);
    pa_buffer_attr attributes{};
    // A maxlength of -1 lets the server choose its maximum.
    attributes.maxlength = static_cast<uint32_t>(-1);
    // The fragment size in bytes: 48000 * 20 / 1000 * 2 * 4 = 7680 for the system side.
    attributes.fragsize =
        static_cast<uint32_t>(rate * kFragmentMilliseconds / 1000 * channels * sizeof(float));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING | extra);
    // A failed connect releases the stream, so the caller sees only null.
    if (pa_stream_connect_record(stream, device.c_str(), &attributes, flags) < 0) {
        pa_stream_unref(stream);
        return nullptr;
    }
    return stream;
}

void PulseCaptureEngine::Parts::armGrace() {
    // A timer already armed is kept, so repeated misses do not extend the grace period.
    if (graceTimer != nullptr) return;
    // One shot on the real-time clock: if no default sink turns up before it fires, capture is
    // reported as lost.
    graceTimer = pa_context_rttime_new(
        connection->context(), pa_rtclock_now() + kOutputGraceMilliseconds * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* parts = static_cast<Parts*>(data);
            // The event is freed inside its own callback and the pointer cleared, so a later
            // disarmGrace finds nothing to free.
            parts->disarmGrace();
            if (!parts->stopping) parts->post("output_keep_alive_failed", true);
        },
        this);
}

void PulseCaptureEngine::Parts::disarmGrace() {
    if (graceTimer == nullptr) return;
    pa_threaded_mainloop_get_api(connection->loop())->time_free(graceTimer);
    graceTimer = nullptr;
}

void PulseCaptureEngine::Parts::onSinkInfo(const pa_sink_info* info) {
    // There is nothing to follow while stopping, or before the system stream exists.
    if (stopping || systemStream == nullptr) return;
    // No default sink: the grace timer gives one time to appear.
    if (info == nullptr) {
        armGrace();
        return;
    }
    disarmGrace();
    const std::string name = info->name ? info->name : "";
    // An event for the same sink changes nothing; only a new default moves the stream.
    if (name == output.uid) return;
    output.uid = name;
    output.name = info->description ? info->description : name;
    output.monitor = info->monitor_source_name ? info->monitor_source_name : "";
    // Moves the system stream to the new sink's monitor without waiting for the result; only the
    // microphone stream was opened unmovable.
    pa_operation* move = pa_context_move_source_output_by_name(
        connection->context(), pa_stream_get_index(systemStream), output.monitor.c_str(), nullptr,
        nullptr);
    if (move != nullptr) pa_operation_unref(move);
    // The new output's description is posted as non-fatal, so it is delivered on every change.
    post(output.name, false);
}

// On the loop thread: asks for the default sink and follows it.
void PulseCaptureEngine::Parts::followDefaultSink() {
    // Two steps: server info gives the default sink's name, then the sink is looked up by that
    // name. A missing name or an error arms the grace timer through onSinkInfo(nullptr).
    pa_operation* operation = pa_context_get_server_info(
        connection->context(),
        [](pa_context* context, const pa_server_info* server, void* data) {
            auto* parts = static_cast<Parts*>(data);
            if (server == nullptr || server->default_sink_name == nullptr) {
                parts->onSinkInfo(nullptr);
                return;
            }
            pa_operation* sink = pa_context_get_sink_info_by_name(
                context, server->default_sink_name,
                [](pa_context*, const pa_sink_info* info, int eol, void* d) {
                    auto* p = static_cast<Parts*>(d);
                    // A negative eol is an error; a positive one only ends the list and needs
                    // nothing.
                    if (eol < 0) p->onSinkInfo(nullptr);
                    if (eol == 0) p->onSinkInfo(info);
                },
                parts);
            if (sink != nullptr) pa_operation_unref(sink);
        },
        this);
    if (operation != nullptr) pa_operation_unref(operation);
}

void PulseCaptureEngine::Parts::closeStreams() {
    for (pa_stream** stream : {&micStream, &systemStream}) {
        if (*stream == nullptr) continue;
        // The callbacks are cleared before disconnecting, so the change to terminated does not
        // reach Parts.
        pa_stream_set_read_callback(*stream, nullptr, nullptr);
        pa_stream_set_state_callback(*stream, nullptr, nullptr);
        pa_stream_disconnect(*stream);
        pa_stream_unref(*stream);
        *stream = nullptr;
    }
    // Also cancels a pending grace timer, so it never fires after the streams are gone.
    disarmGrace();
}

CaptureSourceFactory PulseCaptureEngine::factory(OwnerThread& owner) {
    // owner is captured by reference, so it must outlive every engine the factory makes.
    return [&owner](const InputDevice& mic) -> std::unique_ptr<CaptureSource> {
        return std::make_unique<PulseCaptureEngine>(owner, mic);
    };
}

PulseCaptureEngine::PulseCaptureEngine(OwnerThread& owner, const InputDevice& mic)
    : parts_(std::make_unique<Parts>(owner, mic)) {
    auto connection = PulseConnection::connect("quorel-capture");
    if (!connection)
        throw CaptureSetupError("Cannot reach the sound server: " + connection.error());
    parts_->connection = std::move(connection.value());
    auto devices = readPulseDevices(*parts_->connection);
    if (!devices) throw CaptureSetupError("Cannot read the sound devices: " + devices.error());
    if (!devices->defaultOutput)
        throw CaptureSetupError("No audio output device: system audio cannot be captured");
    const InputDevice* found = nullptr;
    // The last input with the microphone's uid wins; it replaces the given device, with the
    // server's current channel count.
    for (const auto& input : devices->inputs)
        if (input.uid == mic.uid) found = &input;
    if (found == nullptr)
        throw CaptureSetupError("The microphone \"" + mic.name + "\" is not available");
    parts_->mic = *found;
    // At least one channel, even when the device reports zero or fewer.
    parts_->micChannels = static_cast<uint32_t>(std::max(1, found->inputChannels));
    parts_->output = *devices->defaultOutput;
    if (devices->sampleRate > 0) parts_->rate = devices->sampleRate;
    parts_->buffers = std::make_unique<CaptureBuffers>(parts_->rate, kSystemChannels);
    parts_->callback = std::make_unique<CaptureCallback>(*parts_->buffers, parts_->micChannels);
    parts_->aligner = std::make_unique<StreamAligner>(
        *parts_->callback, *parts_->buffers, parts_->micChannels, kSystemChannels, parts_->rate,
        parts_->rate * kMaxSkewMilliseconds / 1000);
}

// stop() first closes the streams and clears the handlers under the loop's lock; then alive is
// cleared, so posts still queued on the owner find nothing to call.
PulseCaptureEngine::~PulseCaptureEngine() {
    stop();
    std::lock_guard lock(parts_->reports->mutex);
    parts_->reports->alive = false;
}

const InputDevice& PulseCaptureEngine::mic() const {
    return parts_->mic;
}

std::string PulseCaptureEngine::outputName() const {
    // output is changed on the loop thread in onSinkInfo, so it is read under the loop's lock.
    PulseConnection::Lock lock(*parts_->connection);
    return parts_->output.name;
}

double PulseCaptureEngine::sampleRate() const {
    return parts_->rate;
}
uint32_t PulseCaptureEngine::micDeviceChannels() const {
    return parts_->micChannels;
}
uint32_t PulseCaptureEngine::systemChannels() const {
    return kSystemChannels;
}
CaptureBuffers& PulseCaptureEngine::buffers() const {
    return *parts_->buffers;
}

void PulseCaptureEngine::setReports(Report onFatal, Report onOutputChanged) {
    std::lock_guard lock(parts_->reports->mutex);
    parts_->reports->onFatal = std::move(onFatal);
    parts_->reports->onOutputChanged = std::move(onOutputChanged);
}

void PulseCaptureEngine::start() {
    Parts& p = *parts_;
    PulseConnection::Lock lock(*p.connection);
    // After a start, a stop or a failed start, this does nothing, so an engine starts at most
    // once.
    if (p.started || p.stopping) return;
    // The server may not move the microphone stream; the system stream stays movable, which is how
    // followDefaultSink retargets it.
    p.micStream = p.makeStream("Quorel microphone", p.micChannels, p.mic.uid, PA_STREAM_DONT_MOVE);
    p.systemStream =
        p.makeStream("Quorel system audio", kSystemChannels, p.output.monitor, PA_STREAM_NOFLAGS);
    // Sets stopping before closing, so that callbacks and any later start() do nothing; the lock
    // is released as the exception unwinds.
    auto fail = [&](const std::string& text) {
        p.stopping = true;
        p.closeStreams();
        throw CaptureSetupError(text);
    };
    if (p.micStream == nullptr || p.systemStream == nullptr)
        fail("Cannot open the recording streams: " + p.connection->lastError());
    // Each state change of either stream wakes this wait through the state callback, and the
    // states are then checked again.
    for (;;) {
        const pa_stream_state_t mic = pa_stream_get_state(p.micStream);
        const pa_stream_state_t system = pa_stream_get_state(p.systemStream);
        if (!PA_STREAM_IS_GOOD(mic)) fail("The microphone \"" + p.mic.name + "\" did not open");
        if (!PA_STREAM_IS_GOOD(system)) fail("The system audio could not be recorded");
        if (mic == PA_STREAM_READY && system == PA_STREAM_READY) break;
        p.connection->waitForWake();
    }
    p.started = true;
    // The handlers are set only once both streams are ready, so failures while opening come out as
    // the exceptions above.
    p.connection->setLostHandlerLocked([&p] {
        if (!p.stopping) p.post("capture_device_lost", true);
    });
    p.connection->setEventHandlerLocked(
        [&p](pa_subscription_event_type_t type, std::uint32_t index) {
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (p.stopping) return;
            // Removal of the microphone's own source, matched by its server index, is fatal. Any
            // server or sink event reads the default sink again, and onSinkInfo ignores it when
            // the sink is unchanged.
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
                index == p.mic.id) {
                p.post("microphone_disconnected", true);
            } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
                       facility == PA_SUBSCRIPTION_EVENT_SINK) {
                p.followDefaultSink();
            }
        });
    pa_operation* subscription = pa_context_subscribe(
        p.connection->context(),
        static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
        [](pa_context*, int, void* connection) {
            // The subscribe callback only wakes the thread waiting in finish().
            static_cast<PulseConnection*>(connection)->wake();
        },
        p.connection.get());
    // Waited for, so that no change after start() returns goes unheard.
    p.connection->finish(subscription);
    // A default output chosen while the streams connected is followed now.
    p.followDefaultSink();
}

void PulseCaptureEngine::stop() {
    Parts& p = *parts_;
    PulseConnection::Lock lock(*p.connection);
    p.stopping = true;
    // The handlers are cleared under the lock, so no loss or event after stop() posts a report.
    p.connection->setLostHandlerLocked(nullptr);
    p.connection->setEventHandlerLocked(nullptr);
    p.closeStreams();
}

PulseCaptureEngine::Alignment PulseCaptureEngine::alignment() const {
    PulseConnection::Lock lock(*parts_->connection);
    // Read under the loop's lock, as the aligner is fed on the loop thread by read().
    return {parts_->aligner->pairedFrames(), parts_->aligner->loneFrames()};
}

}  // namespace quorel
