/*
 * Opens a mono float voice stream from a chosen or the default microphone on a connection of its
 * own, with a second stream from the default output's monitor when a far-end handler is given.
 * open() reads the devices, resolves the target source and builds a StreamSession; start()
 * connects and waits until the stream records, then installs the lost and event handlers and
 * subscribes. From then on all work runs on the loop's thread: blocks go to the handlers with
 * their capture times; the source's removal, a new default input (when following the default) or a
 * lost connection end the session once; a new default output moves the far end.
 */
#include "pulse/pulse_voice_input.h"

#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>

#include <atomic>
#include <functional>
#include <span>

#include "pulse/pulse_connection.h"
#include "pulse/pulse_devices.h"

namespace quorel {
namespace {
constexpr uint32_t kFragmentMilliseconds = 100;
}  // namespace

// Everything a callback touches is reached through `this`, and the destructor holds the loop's
// lock while it detaches all callbacks.
class PulseVoiceInput::StreamSession final : public VoiceInput::Session {
  public:
    using Handler = std::function<void(std::span<const float>, std::uint64_t)>;

    StreamSession(std::unique_ptr<PulseConnection> connection, Handlers handlers,
                  std::optional<std::string> deviceUid, std::optional<uint32_t> sourceIndex,
                  std::string defaultSource, std::optional<PulseDeviceList::Output> defaultOutput)
        : handlers_(std::move(handlers)),
          deviceUid_(std::move(deviceUid)),
          sourceIndex_(sourceIndex),
          defaultSource_(std::move(defaultSource)),
          defaultOutput_(std::move(defaultOutput)),
          connection_(std::move(connection)) {}

    // The lock keeps callbacks out while tearing down; closing_ makes end() and any server or sink
    // answer still pending do nothing. The Lock is released at the end of this body, before the
    // connection member's destructor stops the loop.
    ~StreamSession() override {
        PulseConnection::Lock lock(*connection_);
        closing_ = true;
        connection_->setLostHandlerLocked(nullptr);
        connection_->setEventHandlerLocked(nullptr);
        disconnectFarEnd();
        if (stream_ != nullptr) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

    // ended_ starts true, so a session counts as running only after its stream reached READY.
    bool running() const override { return !ended_.load(); }

    // Connects the stream and waits until it records; the failure says why not.
    std::optional<VoiceInputFailure> start() {
        // The lock is held for the whole set-up; waitForWake() releases it while sleeping.
        PulseConnection::Lock lock(*connection_);
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(VoiceInput::sampleRate),
                              1};
        stream_ = pa_stream_new(connection_->context(), "Quorel voice commands", &format, nullptr);
        if (stream_ == nullptr) return failure(connection_->lastError());
        pa_stream_set_read_callback(
            stream_,
            [](pa_stream* stream, size_t, void* self) {
                auto* session = static_cast<StreamSession*>(self);
                session->read(stream, session->handlers_.samples);
            },
            this);
        pa_stream_set_state_callback(
            stream_,
            [](pa_stream* stream, void* self) {
                // During start() ended_ is still true, so a failure here does not call
                // configurationChanged; start() returns the failure instead.
                auto* session = static_cast<StreamSession*>(self);
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) session->end();
                session->connection_->wake();
            },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        // The fragment is 100 ms of mono float samples: at 16000 Hz that is 16000 × 100 / 1000 × 4
        // = 6400 bytes, or 1600 samples per block.
        attributes.fragsize = static_cast<uint32_t>(VoiceInput::sampleRate * kFragmentMilliseconds /
                                                    1000 * sizeof(float));
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        // A chosen microphone is pinned to its source; when following the default, the null device
        // name lets the server pick its default source.
        if (deviceUid_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, deviceUid_ ? deviceUid_->c_str() : nullptr,
                                     &attributes, flags) < 0) {
            return failure(connection_->lastError());
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return failure(connection_->lastError());
            connection_->waitForWake();
        }
        // Only now can end() report: losses from here on call configurationChanged.
        ended_ = false;
        // The far end is recorded only when a handler wants it and the server had a default output
        // when the session was opened.
        if (handlers_.farEnd && defaultOutput_) {
            farEndOutput_ = defaultOutput_->uid;
            connectFarEnd(defaultOutput_->monitor);
        }
        connection_->setLostHandlerLocked([this] { end(); });
        connection_->setEventHandlerLocked([this](pa_subscription_event_type_t type,
                                                  std::uint32_t index) { onEvent(type, index); });
        pa_operation* subscription = pa_context_subscribe(
            connection_->context(),
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                PA_SUBSCRIPTION_MASK_SOURCE),
            [](pa_context*, int, void* connection) {
                static_cast<PulseConnection*>(connection)->wake();
            },
            connection_.get());
        // Waited for, so that no change after open() returns goes unheard.
        connection_->finish(subscription);
        return std::nullopt;
    }

  private:
    static VoiceInputFailure failure(const std::string& reason) {
        return {VoiceInputFailure::Kind::startFailed, reason};
    }

    // exchange() lets only the first of several losses report; closing_ silences reports during
    // destruction.
    void end() {
        if (closing_ || ended_.exchange(true)) return;
        if (handlers_.configurationChanged) handlers_.configurationChanged();
    }

    // Runs on the loop's thread, where waiting is not allowed, so server changes are answered by
    // an asynchronous server-info query. Server events matter only when following the default
    // input or recording the far end.
    void onEvent(pa_subscription_event_type_t type, std::uint32_t index) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
            sourceIndex_ && index == *sourceIndex_) {
            end();
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER && (!deviceUid_ || handlers_.farEnd)) {
            pa_operation* operation = pa_context_get_server_info(
                connection_->context(),
                [](pa_context*, const pa_server_info* info, void* self) {
                    if (info != nullptr) static_cast<StreamSession*>(self)->onServer(*info);
                },
                this);
            // The reference is dropped at once; the callback still runs when the answer arrives.
            if (operation != nullptr) pa_operation_unref(operation);
        }
    }

    // Following the default: opened on "a", an answer naming "b" ends the session.
    void onServer(const pa_server_info& info) {
        // Listening to the default input: a new default means the owner opens it again.
        if (!deviceUid_ && info.default_source_name != nullptr &&
            defaultSource_ != info.default_source_name) {
            end();
            return;
        }
        // The far end is what the default output plays, whichever output that is.
        const std::string output = info.default_sink_name != nullptr ? info.default_sink_name : "";
        // The same default output as before leaves the far end untouched.
        if (!handlers_.farEnd || closing_ || output == farEndOutput_) return;
        farEndOutput_ = output;
        disconnectFarEnd();
        // With no default output the far end stays disconnected; farEndOutput_ is then empty, so
        // the next named output reconnects it.
        if (output.empty()) return;
        pa_operation* operation = pa_context_get_sink_info_by_name(
            connection_->context(), output.c_str(),
            [](pa_context*, const pa_sink_info* sink, int, void* self) {
                auto* session = static_cast<StreamSession*>(self);
                // The output may have changed again meanwhile: only its own answer counts.
                if (sink != nullptr && sink->name != nullptr && !session->closing_ &&
                    session->farEndOutput_ == sink->name && sink->monitor_source_name != nullptr) {
                    // A far end may have been connected since the lookup began, so it is dropped
                    // before connecting the new one.
                    session->disconnectFarEnd();
                    session->connectFarEnd(sink->monitor_source_name);
                }
            },
            this);
        if (operation != nullptr) pa_operation_unref(operation);
    }

    // What the default output plays (`monitor`, its monitor source), beside the microphone. The
    // microphone works without it: a far end that cannot be heard (a refused stream) is left out.
    void connectFarEnd(const std::string& monitor) {
        // The stream is pinned to this monitor; the session follows the default output itself by
        // reconnecting in onServer(). No state callback is set, so a far end that fails later does
        // not end the session.
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(VoiceInput::sampleRate),
                              1};
        farEnd_ = pa_stream_new(connection_->context(), "Quorel voice commands (system audio)",
                                &format, nullptr);
        if (farEnd_ == nullptr) return;
        pa_stream_set_read_callback(
            farEnd_,
            [](pa_stream* stream, size_t, void* self) {
                auto* session = static_cast<StreamSession*>(self);
                session->read(stream, session->handlers_.farEnd);
            },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(VoiceInput::sampleRate * kFragmentMilliseconds /
                                                    1000 * sizeof(float));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                           PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
        // A refused connection drops the stream; farEndOutput_ keeps the name, so the same output
        // is not tried again until the default changes.
        if (pa_stream_connect_record(farEnd_, monitor.c_str(), &attributes, flags) < 0)
            disconnectFarEnd();
    }

    // The read callback is cleared first so no block arrives for a stream being dropped; farEnd_
    // is nulled so a repeated call does nothing.
    void disconnectFarEnd() {
        if (farEnd_ == nullptr) return;
        pa_stream_set_read_callback(farEnd_, nullptr, nullptr);
        pa_stream_disconnect(farEnd_);
        pa_stream_unref(farEnd_);
        farEnd_ = nullptr;
    }

    // Drains every block the stream holds: each peek yields one block, and zero bytes means none
    // is left. The capture time is taken before the drop, so it belongs to the block's first
    // frame; a block of 6400 bytes becomes a span of 1600 samples.
    void read(pa_stream* stream, const Handler& handler) {
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            const uint64_t host = unreadCaptureNanos(stream);
            // A hole the server reports is left out; the next block's time says where it resumes.
            if (data != nullptr && handler) {
                handler(
                    std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)),
                    host);
            }
            // A hole (null data with a size) must be dropped too, or the next peek would return it
            // again.
            pa_stream_drop(stream);
        }
    }

    Handlers handlers_;
    std::optional<std::string> deviceUid_;
    // The index of the source opened, matched against source-removal events.
    std::optional<uint32_t> sourceIndex_;
    // The name of the source opened, compared with the server's default input when following the
    // default.
    std::string defaultSource_;
    std::optional<PulseDeviceList::Output> defaultOutput_;  // when the session was opened
    std::string farEndOutput_;  // the output whose monitor farEnd_ records (or will)
    pa_stream* stream_ = nullptr;
    pa_stream* farEnd_ = nullptr;
    std::atomic<bool> ended_{true};
    bool closing_ = false;  // under the loop's lock
    // Last, so that it goes first: its loop thread stops before anything a callback uses.
    std::unique_ptr<PulseConnection> connection_;
};

// The target is the chosen uid or, without one, the server's default microphone: with no default
// microphone the result is noFormat, and a chosen uid missing from the list is deviceNotFound. A
// default "mic1" listed with index 3 opens with sourceIndex_ 3.
Expected<std::unique_ptr<VoiceInput::Session>, VoiceInputFailure> PulseVoiceInput::open(
    const std::optional<std::string>& deviceUid, Handlers handlers) {
    auto connection = PulseConnection::connect("quorel-voice");
    if (!connection)
        return VoiceInputFailure{VoiceInputFailure::Kind::startFailed, connection.error()};
    auto devices = readPulseDevices(*connection.value());
    if (!devices) return VoiceInputFailure{VoiceInputFailure::Kind::startFailed, devices.error()};
    std::optional<uint32_t> index;
    const std::optional<std::string> target = deviceUid ? deviceUid : devices->defaultInputUid;
    if (!target) return VoiceInputFailure{VoiceInputFailure::Kind::noFormat, {}};
    for (const auto& input : devices->inputs)
        if (input.uid == *target) index = input.id;
    if (!index) {
        return VoiceInputFailure{
            deviceUid ? VoiceInputFailure::Kind::deviceNotFound : VoiceInputFailure::Kind::noFormat,
            {}};
    }
    auto session =
        std::make_unique<StreamSession>(std::move(connection.value()), std::move(handlers),
                                        deviceUid, index, *target, devices->defaultOutput);
    // On failure the session is destroyed here, and its destructor releases any stream start() had
    // made.
    if (auto failure = session->start()) return *failure;
    return std::unique_ptr<Session>(std::move(session));
}

}  // namespace quorel
