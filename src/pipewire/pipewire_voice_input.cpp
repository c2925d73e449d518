#include "pipewire/pipewire_voice_input.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "pipewire/graph_model.h"
#include "pipewire/pipewire_connection.h"
#include "pipewire/voice_stream_tap.h"

namespace quorel {

namespace {

// About 100 ms per cycle is plenty for speech and keeps the graph's wake-ups few when nothing
// else asks for less.
constexpr const char* kLatency = "1600/16000";
constexpr std::string_view kSource = "Audio/Source";

std::atomic<unsigned> streamCounter{0};

bool isSource(std::string_view mediaClass) {
    return mediaClass.substr(0, kSource.size()) == kSource;
}

VoiceInputFailure startFailed(std::string reason) {
    return VoiceInputFailure{VoiceInputFailure::Kind::startFailed, std::move(reason)};
}

timespec toTimespec(std::chrono::milliseconds duration) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(duration.count() / 1000);
    value.tv_nsec = static_cast<long>((duration.count() % 1000) * 1'000'000);
    return value;
}

}  // namespace

class PipeWireVoiceInput::StreamSession final : public VoiceInput::Session {
  public:
    StreamSession(Handlers handlers, std::optional<std::string> deviceUid)
        : handlers_(std::move(handlers)),
          deviceUid_(std::move(deviceUid)),
          microphone_(handlers_.samples, &StreamSession::onState, this),
          farEnd_(handlers_.farEnd) {}

    ~StreamSession() override {
        if (!connection_) return;
        {
            auto held = connection_->lock();
            reporting_ = false;
            pw_loop* loop = pw_thread_loop_get_loop(connection_->threadLoop());
            if (timer_ != nullptr) pw_loop_destroy_source(loop, timer_);
            farEnd_.destroy();
            microphone_.destroy();
            model_.reset();
        }
        connection_.reset();
    }

    bool running() const override { return running_.load(); }

    std::optional<VoiceInputFailure> start(const Options& options) {
        PipeWireConnection::Options connectionOptions;
        connectionOptions.name = options.name;
        connectionOptions.timeout = options.timeout;
        auto connected = PipeWireConnection::connect(connectionOptions);
        if (!connected) {
            return startFailed("Could not connect to the sound server (PipeWire): " +
                               connected.error().cause());
        }
        connection_ = std::move(connected).value();
        {
            auto held = connection_->lock();
            model_ = std::make_unique<GraphModel>(
                *connection_, [this](const GraphChange& change) { onGraphChange(change); });
            // A new default input set by a client that was binding the defaults at that moment
            // (pactl, a sound settings panel) reaches this binding only once it is made afresh.
            model_->refreshDefaultsWhenClientsLeave();
        }
        if (auto failed = model_->refresh(options.timeout)) {
            if (!connection_->connected()) {
                return startFailed("Could not connect to the sound server (PipeWire): " +
                                   connection_->failureCause());
            }
            return startFailed("The sound server (PipeWire) did not answer: " + *failed);
        }

        auto held = connection_->lock();
        if (auto missing = findMicrophone()) return missing;
        if (auto failed = connectStream()) return failed;
        const auto deadline = std::chrono::steady_clock::now() + options.timeout;
        connection_->wait([this] { return settled(); }, deadline);
        if (auto failed = startFailure(options)) return failed;
        // The microphone works without the far end: a far end that cannot be heard is left out.
        if (handlers_.farEnd && !connectFarEnd()) farEnd_.destroy();

        timer_ =
            pw_loop_add_timer(pw_thread_loop_get_loop(connection_->threadLoop()), &onTimer, this);
        if (timer_ == nullptr) return startFailed(std::strerror(errno));
        timespec interval = toTimespec(options.deliveryInterval);
        pw_loop_update_timer(pw_thread_loop_get_loop(connection_->threadLoop()), timer_, &interval,
                             &interval, false);
        running_ = true;
        reporting_ = true;
        return std::nullopt;
    }

  private:
    // Lock held. The node the stream will take its samples from.
    std::optional<VoiceInputFailure> findMicrophone() {
        if (deviceUid_) {
            const auto node = model_->findNode(*deviceUid_, isSource);
            // A node whose info has not arrived is on its way out.
            if (!node || node->state == NodeState::unknown)
                return VoiceInputFailure{VoiceInputFailure::Kind::deviceNotFound, {}};
            nodeId_ = node->id;
            return std::nullopt;
        }
        defaultSource_ = model_->defaults().audioSource;
        const auto node =
            defaultSource_.empty() ? std::nullopt : model_->findNode(defaultSource_, isSource);
        if (!node) return VoiceInputFailure{VoiceInputFailure::Kind::noFormat, {}};
        nodeId_ = node->id;
        return std::nullopt;
    }

    // Lock held.
    std::optional<VoiceInputFailure> connectStream() {
        const std::string nodeName = "quorel.voice." + std::to_string(::getpid()) + "." +
                                     std::to_string(streamCounter.fetch_add(1));
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Production", PW_KEY_APP_NAME, "Quorel", PW_KEY_NODE_NAME, nodeName.c_str(),
            PW_KEY_NODE_DESCRIPTION, "Quorel voice commands", PW_KEY_MEDIA_NAME,
            "Quorel voice commands", PW_KEY_NODE_LATENCY, kLatency, nullptr);
        if (props == nullptr) return startFailed(std::strerror(errno));
        if (deviceUid_) {
            // The named microphone or nothing: the stream ends when it goes.
            pw_properties_set(props, PW_KEY_TARGET_OBJECT, deviceUid_->c_str());
            pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
        }
        std::uint32_t flags =
            PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS;
        if (deviceUid_) flags |= PW_STREAM_FLAG_DONT_RECONNECT;
        const int result = microphone_.connect(connection_->core(), "quorel-voice", props, flags);
        if (result < 0) return startFailed(spa_strerror(result));
        return std::nullopt;
    }

    // Lock held. What the default output plays, beside the microphone: its monitor, following
    // the default. False when the stream could not be made.
    bool connectFarEnd() {
        const std::string nodeName = "quorel.voice-far-end." + std::to_string(::getpid()) + "." +
                                     std::to_string(streamCounter.fetch_add(1));
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Production", PW_KEY_APP_NAME, "Quorel", PW_KEY_NODE_NAME, nodeName.c_str(),
            PW_KEY_NODE_DESCRIPTION, "Quorel voice commands (system audio)", PW_KEY_MEDIA_NAME,
            "Quorel voice commands (system audio)", PW_KEY_NODE_LATENCY, kLatency,
            PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr);
        if (props == nullptr) return false;
        return farEnd_.connect(connection_->core(), "quorel-voice-far-end", props,
                               PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_RT_PROCESS) >= 0;
    }

    // Lock held.
    bool settled() const {
        return state_ == PW_STREAM_STATE_STREAMING || state_ == PW_STREAM_STATE_ERROR || ended_ ||
               !connection_->connected() || !model_->hasNode(nodeId_);
    }

    // Lock held: why the stream did not start, if it did not.
    std::optional<VoiceInputFailure> startFailure(const Options& options) const {
        if (deviceUid_ && !model_->hasNode(nodeId_))
            return VoiceInputFailure{VoiceInputFailure::Kind::deviceNotFound, {}};
        if (!connection_->connected()) {
            return startFailed("The connection to the sound server (PipeWire) broke: " +
                               connection_->failureCause());
        }
        if (state_ == PW_STREAM_STATE_ERROR) return startFailed(error_);
        if (ended_) return startFailed("The sound server ended the stream");
        if (state_ != PW_STREAM_STATE_STREAMING) {
            return startFailed(
                "The sound server did not start the stream within " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) +
                " seconds (" + pw_stream_state_as_string(static_cast<pw_stream_state>(state_)) +
                ")");
        }
        return std::nullopt;
    }

    // The event thread (lock held).
    void onGraphChange(const GraphChange& change) {
        if (!reporting_) return;
        switch (change.kind) {
            case GraphChange::Kind::nodeRemoved:
                if (change.nodeId != nodeId_) return;
                break;
            case GraphChange::Kind::defaultsChanged:
                if (deviceUid_ || change.defaults.audioSource == defaultSource_) return;
                defaultSource_ = change.defaults.audioSource;
                break;
            case GraphChange::Kind::disconnected:
                break;
            default:
                return;
        }
        // The stream may go on (the server moves a stream that follows the default to the new
        // default), but what it hears is no longer what was opened: the owner opens it afresh.
        running_ = false;
        reportChange();
    }

    // The event thread (lock held).
    void reportChange() {
        if (handlers_.configurationChanged) handlers_.configurationChanged();
    }

    // The event thread (lock held).
    static void onState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        auto* self = static_cast<StreamSession*>(data);
        self->state_ = state;
        if (error != nullptr) self->error_ = error;
        if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
            self->ended_ = true;
        if (self->reporting_ && (state == PW_STREAM_STATE_ERROR || self->ended_)) {
            self->running_ = false;
            self->reportChange();
        }
        self->connection_->wakeWaiters();
    }

    // The event thread (lock held): hands on what the audio thread queued.
    static void onTimer(void* data, std::uint64_t expirations) {
        (void)expirations;
        auto* self = static_cast<StreamSession*>(data);
        self->farEnd_.drain();
        self->microphone_.drain();
    }

    const Handlers handlers_;
    const std::optional<std::string> deviceUid_;
    std::unique_ptr<PipeWireConnection> connection_;
    std::unique_ptr<GraphModel> model_;
    VoiceStreamTap microphone_;
    // What the default output plays; its state is no concern of the microphone's.
    VoiceStreamTap farEnd_;
    spa_source* timer_ = nullptr;
    std::atomic<bool> running_{false};

    // The event thread's (or the opener's, under the lock).
    std::uint32_t nodeId_ = SPA_ID_INVALID;
    std::string defaultSource_;
    int state_ = PW_STREAM_STATE_UNCONNECTED;
    bool ended_ = false;
    std::string error_;
    bool reporting_ = false;
};

Expected<std::unique_ptr<VoiceInput::Session>, VoiceInputFailure> PipeWireVoiceInput::open(
    const std::optional<std::string>& deviceUid, Handlers handlers) {
    auto session = std::make_unique<StreamSession>(std::move(handlers), deviceUid);
    if (auto failed = session->start(options_)) return *failed;
    return std::unique_ptr<Session>(std::move(session));
}

}  // namespace quorel
