/*
 * Follows the sound server's graph through a GraphModel for the capture engine. read() refreshes
 * the model once at set-up, records the default output and the microphone's node, and only then
 * sets watching_, so earlier events are not treated as news. After that, onChange turns node,
 * defaults and connection events into CaptureReports calls, each gated by reporting_. A vanished
 * output or a relinked system stream arms a one-shot timer on the connection's loop instead of
 * reporting at once. When the timer fires, the defaults are read afresh, and checkOutput reports a
 * loss only if the default output still has no node.
 */
#include "pipewire/capture_graph_watch.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/raw.h>

#include <cstdlib>

#include "capture/capture_setup_error.h"
#include "pipewire/capture_reports.h"
#include "pipewire/graph_model.h"
#include "pipewire/pipewire_connection.h"

namespace quorel {

namespace {

// Stands in for an output whose description is empty, as nameOutput does.
constexpr const char* kOutputFallbackName = "output";
// Prefix for set-up errors; read() appends either the connection's failure cause or the refresh's
// own error.
constexpr const char* kNoServer = "Could not connect to the sound server (PipeWire): ";
constexpr std::string_view kSink = "Audio/Sink";
constexpr std::string_view kSource = "Audio/Source";

bool isSink(std::string_view mediaClass) {
    return mediaClass == kSink;
}

// A prefix match, so a class such as "Audio/Source/Virtual" also counts as a source; sinks must
// match exactly.
bool isSource(std::string_view mediaClass) {
    return mediaClass.substr(0, kSource.size()) == kSource;
}

// Declared noreturn, so read() can dereference what it has just tested right after a failing
// check.
[[noreturn]] void fail(const std::string& text) {
    throw CaptureSetupError(text);
}

}  // namespace

CaptureGraphWatch::CaptureGraphWatch(PipeWireConnection& connection, CaptureReports& reports,
                                     std::function<void(const std::string&)> outputNamed,
                                     int graceMilliseconds)
    : connection_(connection),
      reports_(reports),
      graceMilliseconds_(graceMilliseconds),
      outputNamed_(std::move(outputNamed)) {
    // Held while the model and the timer are created on the connection's loop, which the event
    // thread runs.
    auto held = connection_.lock();
    // The callback captures this, which is why the destructor resets model_ under the lock before
    // the watch goes.
    model_ = std::make_unique<GraphModel>(connection_,
                                          [this](const GraphChange& change) { onChange(change); });
    model_->onLinkAdded([this](uint32_t inputNode) {
        // The session manager links the system stream anew when the default output changes: the
        // registry always tells of that, even when the change of the default does not arrive.
        if (reporting_ && inputNode == systemNode_) armOutputCheck();
    });
    // The timer fires only once armOutputCheck sets its expiry; if creation fails, timer_ stays
    // null and armOutputCheck does nothing.
    timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(connection_.threadLoop()), &onTimer, this);
}

// The timer and the model are torn down under the lock, so neither callback can reach a
// half-destroyed watch on the event thread.
CaptureGraphWatch::~CaptureGraphWatch() {
    auto held = connection_.lock();
    if (timer_ != nullptr)
        pw_loop_destroy_source(pw_thread_loop_get_loop(connection_.threadLoop()), timer_);
    model_.reset();
}

CaptureGraphWatch::Reading CaptureGraphWatch::read(const InputDevice& mic, int timeoutSeconds) {
    // On failure the most specific message wins: a broken connection with its cause, then an
    // unreadable model with the refresh's error, otherwise a timeout such as "did not answer
    // within 5 seconds".
    if (auto failed = model_->refresh(std::chrono::seconds(timeoutSeconds))) {
        if (!connection_.connected()) fail(kNoServer + connection_.failureCause());
        if (!model_->readable()) fail(kNoServer + *failed);
        fail("The sound server (PipeWire) did not answer within " + std::to_string(timeoutSeconds) +
             " seconds");
    }
    // The lock is taken only after the refresh's wait, then held while reading state that the
    // event thread changes.
    auto held = connection_.lock();
    defaultSink_ = model_->defaults().audioSink;
    configuredSink_ = model_->defaults().configuredAudioSink;
    // An empty default means there is no output; the lookup is skipped and set-up fails just
    // below.
    const auto sink = defaultSink_.empty() ? std::nullopt : model_->findNode(defaultSink_, isSink);
    if (!sink) fail("No audio output device: system audio cannot be captured");
    // The output is named before the microphone is checked, so outputNamed_ hears of it even if
    // that check then fails.
    nameOutput(std::string(sink->description()));

    const auto micNode = model_->findNode(mic.uid, isSource);
    // A node whose info has not arrived is on its way out.
    if (!micNode || micNode->state == NodeState::unknown) fail("Microphone not found: " + mic.uid);
    Reading reading;
    reading.micNodeId = micNode->id;
    const std::string channels(micNode->property("audio.channels"));
    // "2" gives 2, while a missing or non-numeric value gives 0. A count above
    // SPA_AUDIO_MAX_CHANNELS is dropped too, which leaves micChannels at 0 and micPositions empty.
    const unsigned long count = channels.empty() ? 0 : std::strtoul(channels.c_str(), nullptr, 10);
    if (count > 0 && count <= SPA_AUDIO_MAX_CHANNELS) {
        reading.micChannels = static_cast<uint32_t>(count);
        reading.micPositions = std::string(micNode->property("audio.position"));
    }
    reading.rate = model_->clockRate();
    // Kept so that a later nodeRemoved can be matched to the microphone; watching_ is set last.
    micNodeId_ = micNode->id;
    micKnown_ = true;
    watching_ = true;
    return reading;
}

void CaptureGraphWatch::startReporting(uint32_t systemNode) {
    systemNode_ = systemNode;
    reporting_ = true;
}

void CaptureGraphWatch::stopReporting() {
    reporting_ = false;
}

// False until read() has found the microphone; afterwards, whether the model still holds its node.
bool CaptureGraphWatch::micPresent() const {
    return micKnown_ && model_->hasNode(micNodeId_);
}

std::string CaptureGraphWatch::nameOutput(const std::string& description) {
    const std::string name = description.empty() ? kOutputFallbackName : description;
    if (outputNamed_) outputNamed_(name);
    return name;
}

void CaptureGraphWatch::onChange(const GraphChange& change) {
    switch (change.kind) {
        case GraphChange::Kind::nodeAdded:
            // Covers a default that named an output before its node was announced. If the node is
            // still missing, the name falls back to "output".
            if (watching_ && change.nodeName == defaultSink_ && isSink(change.mediaClass)) {
                // The default named an output before its node was announced.
                const auto node = model_->findNode(defaultSink_, isSink);
                const std::string name = nameOutput(std::string(node ? node->description() : ""));
                if (reporting_) reports_.outputChanged(name);
            }
            break;
        case GraphChange::Kind::nodeRemoved:
            if (micKnown_ && change.nodeId == micNodeId_) {
                if (reporting_) reports_.fatal(CaptureReports::kMicDisconnected);
                // Waiters are woken even before reporting starts, so one that is waiting can see
                // the node gone.
                connection_.wakeWaiters();
            }
            // No report yet: another output may take over within the grace time, so only the
            // delayed check is armed.
            if (reporting_ && change.nodeName == defaultSink_ && isSink(change.mediaClass))
                armOutputCheck();
            break;
        case GraphChange::Kind::defaultsChanged:
            onDefaultsChanged();
            break;
        case GraphChange::Kind::disconnected:
            // CaptureReports drops repeats, so a repeated disconnect is reported once.
            if (reporting_) reports_.fatal(CaptureReports::kCaptureDeviceLost);
            break;
        case GraphChange::Kind::nodeStateChanged:
            break;
    }
}

void CaptureGraphWatch::onDefaultsChanged() {
    const GraphDefaults& defaults = model_->defaults();
    // A chosen output: the session manager answers with the default one, which may not reach this
    // model's binding; the check reads the defaults afresh.
    if (defaults.configuredAudioSink != configuredSink_) {
        configuredSink_ = defaults.configuredAudioSink;
        if (reporting_) armOutputCheck();
    }
    if (defaults.audioSink == defaultSink_) return;
    defaultSink_ = defaults.audioSink;
    // Before read() the new default is only recorded.
    if (!watching_) return;
    const auto node = defaultSink_.empty() ? std::nullopt : model_->findNode(defaultSink_, isSink);
    // A default with no known node is not fatal at once; the delayed check decides.
    if (!node) {
        if (reporting_) armOutputCheck();
        return;
    }
    const std::string name = nameOutput(std::string(node->description()));
    if (reporting_) reports_.outputChanged(name);
}

void CaptureGraphWatch::armOutputCheck() {
    if (timer_ == nullptr) return;
    // For example, 1500 ms gives tv_sec 1 and tv_nsec 500000000. With no interval and a relative
    // time it fires once, and each call restarts the grace time.
    timespec value{};
    value.tv_sec = graceMilliseconds_ / 1000;
    value.tv_nsec = (graceMilliseconds_ % 1000) * 1000000L;
    pw_loop_update_timer(pw_thread_loop_get_loop(connection_.threadLoop()), timer_, &value, nullptr,
                         false);
}

void CaptureGraphWatch::onTimer(void* data, uint64_t) {
    static_cast<CaptureGraphWatch*>(data)->recheckOutput();
}

void CaptureGraphWatch::recheckOutput() {
    if (!reporting_) return;
    // refreshDefaults runs checkOutput once the fresh defaults arrive. When it returns false, the
    // check runs at once on the defaults already held.
    if (!model_->refreshDefaults([this] { checkOutput(); })) checkOutput();
}

void CaptureGraphWatch::checkOutput() {
    // Checked again because reporting may have stopped between arming the timer and this answer.
    if (!reporting_) return;
    if (defaultSink_.empty() || !model_->findNode(defaultSink_, isSink))
        reports_.fatal(CaptureReports::kOutputLost);
}

}  // namespace quorel
