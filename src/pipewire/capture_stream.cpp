/*
 * Creates one PipeWire capture stream and turns its events into state for the engine and blocks
 * for the CyclePairer. connect() builds the stream's properties and a single F32 format offer,
 * then registers the Listener. On the event thread, the Listener records the state, the error, the
 * negotiated rate and the position area, and calls `changed` after state and format changes. On
 * the audio thread, onProcess stamps the cycle from the position clock, offers each dequeued
 * buffer's first data block to the pairer, and requeues the buffer. The pairer is told on every
 * state change whether this side is streaming.
 */
#include "pipewire/capture_stream.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace quorel {

namespace {

// Requested as node.latency "1024/rate"; at 48000 Hz this is about 21.3 ms per cycle.
constexpr uint32_t kQuantum = 1024;

// Channel positions from a node's "audio.position" ("FL,FR", "MONO"); empty when a name is unknown
// or the count does not match.
std::vector<uint32_t> channelPositions(const std::string& list, uint32_t channels) {
    // For example, "FL, FR" with 2 channels gives [FL, FR] after splitting on commas and trimming
    // spaces. "FL,XX", or "FL" with 2 channels, gives empty.
    std::vector<uint32_t> positions;
    std::stringstream stream(list);
    std::string name;
    while (std::getline(stream, name, ',')) {
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        while (!name.empty() && name.back() == ' ') name.pop_back();
        std::optional<uint32_t> found;
        // Matches the part of each SPA channel type name after its last ':'; the whole table is
        // scanned and the last match wins.
        for (const spa_type_info* info = spa_type_audio_channel; info->name != nullptr; ++info) {
            const char* shortName = std::strrchr(info->name, ':');
            if (shortName != nullptr && name == shortName + 1) found = info->type;
        }
        if (!found) return {};
        positions.push_back(*found);
    }
    // The bound also keeps the copy into the fixed info.position array in range.
    if (positions.size() != channels || channels > SPA_AUDIO_MAX_CHANNELS) return {};
    return positions;
}

}  // namespace

// A separate heap object, so the hook and the data pointer handed to PipeWire keep one address for
// the stream's life.
struct CaptureStream::Listener {
    CaptureStream* owner = nullptr;
    pw_stream* stream = nullptr;
    spa_hook hook{};
    // Stored on the event thread, read on the audio thread.
    std::atomic<spa_io_position*> position{nullptr};

    ~Listener() {
        if (stream == nullptr) return;
        // Removed first, so no event raised while the stream is destroyed reaches the owner.
        spa_hook_remove(&hook);
        pw_stream_destroy(stream);  // detaches from the audio thread before it returns
    }

    static void onState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        CaptureStream* self = static_cast<Listener*>(data)->owner;
        self->state_ = state;
        if (error != nullptr) self->error_ = error;
        // Only a move into unconnected from another state counts, so the initial unconnected state
        // is not an end; connecting back to unconnected is.
        if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
            self->ended_ = true;
        // Every state other than streaming, including paused and error, marks the side as not
        // streaming.
        self->pairer_.setStreaming(self->side_, state == PW_STREAM_STATE_STREAMING);
        if (self->changed_) self->changed_();
    }

    static void onParam(void* data, uint32_t id, const spa_pod* param) {
        CaptureStream* self = static_cast<Listener*>(data)->owner;
        // A cleared format (param null) or one that fails to parse keeps the last rate.
        if (id != SPA_PARAM_Format || param == nullptr) return;
        spa_audio_info_raw info{};
        if (spa_format_audio_raw_parse(param, &info) < 0) return;
        self->negotiatedRate_ = info.rate;
        if (self->changed_) self->changed_();
    }

    static void onIo(void* data, uint32_t id, void* area, uint32_t size) {
        auto* listener = static_cast<Listener*>(data);
        if (id != SPA_IO_Position) return;
        // An area too small for spa_io_position is treated as none, so onProcess leaves its stamp
        // invalid.
        auto* position = area != nullptr && size >= sizeof(spa_io_position)
                             ? static_cast<spa_io_position*>(area)
                             : nullptr;
        // Release pairs with the acquire in onProcess, so the audio thread sees the pointer only
        // after it is stored.
        listener->position.store(position, std::memory_order_release);
    }

    // The audio thread. No lock, allocation, logging or system call from here on.
    static void onProcess(void* data) {
        auto* listener = static_cast<Listener*>(data);
        CaptureStream* self = listener->owner;
        CycleStamp stamp;
        if (const spa_io_position* position = listener->position.load(std::memory_order_acquire)) {
            stamp.valid = true;
            stamp.clockId = position->clock.id;
            stamp.position = position->clock.position;
            stamp.nanos = position->clock.nsec;
            // The clock rate is a fraction such as 1/48000; its denominator is the sample rate.
            stamp.rate = position->clock.rate.denom;
        }
        // Drains every buffer ready this cycle, and each is offered with the same stamp.
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(listener->stream)) {
            const spa_buffer* spaBuffer = buffer->buffer;
            if (spaBuffer != nullptr && spaBuffer->n_datas > 0) {
                const spa_data& block = spaBuffer->datas[0];
                const void* samples = nullptr;
                uint32_t bytes = 0;
                if (block.data != nullptr && block.chunk != nullptr) {
                    // Offset and size are clamped to maxsize: with maxsize 4096, offset 4000 and
                    // size 512, the offset is 4000 and 96 bytes are offered.
                    const uint32_t offset = SPA_MIN(block.chunk->offset, block.maxsize);
                    bytes = SPA_MIN(block.chunk->size, block.maxsize - offset);
                    samples = static_cast<const uint8_t*>(block.data) + offset;
                }
                // A block without data or chunk is still offered, as null with 0 bytes; a buffer
                // with no datas is not offered but is still requeued.
                self->pairer_.offer(self->side_, stamp, samples, bytes);
            }
            pw_stream_queue_buffer(listener->stream, buffer);
        }
    }

    static const pw_stream_events* events() {
        // Built once and zero-initialised, so callbacks left unset stay null.
        static const pw_stream_events table = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &Listener::onState;
            e.param_changed = &Listener::onParam;
            e.io_changed = &Listener::onIo;
            e.process = &Listener::onProcess;
            return e;
        }();
        return &table;
    }
};

CaptureStream::CaptureStream(CyclePairer& pairer, CyclePairer::Side side,
                             std::function<void()> changed)
    : pairer_(pairer),
      side_(side),
      changed_(std::move(changed)),
      state_(PW_STREAM_STATE_UNCONNECTED) {}

CaptureStream::~CaptureStream() {
    // The stream goes first, so no state event can overwrite the streaming flag set next.
    listener_.reset();
    pairer_.setStreaming(side_, true);
}

std::optional<std::string> CaptureStream::connect(pw_core* core, const Settings& settings) {
    const bool isMic = side_ == CyclePairer::kMic;
    const std::string what = isMic ? "microphone" : "system audio";
    // At 48000 Hz this reads "1024/48000".
    const std::string latency = std::to_string(kQuantum) + "/" + std::to_string(settings.rate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Production", PW_KEY_APP_NAME, "Quorel", PW_KEY_NODE_NAME, settings.nodeName.c_str(),
        PW_KEY_NODE_DESCRIPTION,
        isMic ? "Quorel microphone capture" : "Quorel system audio capture", PW_KEY_MEDIA_NAME,
        isMic ? "Quorel microphone" : "Quorel system audio", PW_KEY_NODE_GROUP,
        settings.group.c_str(), PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    if (props == nullptr)
        return "Could not create the " + what + " stream: " + std::strerror(errno);
    if (isMic) {
        // Without these the session manager silently moves the stream to another source (possibly
        // a monitor) when the microphone goes; the stream must end instead.
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, settings.target.c_str());
        pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    } else {
        // No target: the stream records the default output's monitor and follows the default.
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    }
    pw_stream* stream = pw_stream_new(core, isMic ? "quorel-microphone" : "quorel-system", props);
    if (stream == nullptr)
        return "Could not create the " + what + " stream: " + std::strerror(errno);
    // The listener is attached before connecting, so the first state and format events are caught.
    // If the connection fails, the stream stays owned here and the destructor frees it.
    listener_ = std::make_unique<Listener>();
    listener_->owner = this;
    listener_->stream = stream;
    pw_stream_add_listener(stream, &listener_->hook, Listener::events(), listener_.get());

    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = settings.rate;
    info.channels = settings.channels;
    if (isMic) {
        const std::vector<uint32_t> positions =
            channelPositions(settings.positions, settings.channels);
        if (positions.empty()) {
            // When the positions are missing, unknown or do not match the count, the channels are
            // offered without positions.
            info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
        } else {
            std::copy(positions.begin(), positions.end(), info.position);
        }
    } else {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    // Scratch space for the one format pod, which only has to last through pw_stream_connect.
    uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof(podBuffer));
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    uint32_t flags =
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS;
    // For the microphone this matches the dont-reconnect property, so the stream ends rather than
    // moving.
    if (isMic) flags |= PW_STREAM_FLAG_DONT_RECONNECT;
    const int result = pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                         static_cast<pw_stream_flags>(flags), params, 1);
    if (result < 0)
        return "Could not connect the " + what + " stream: " + std::string(spa_strerror(result));
    return std::nullopt;
}

bool CaptureStream::streaming() const {
    // Read from the state that onState cached on the event thread.
    return state_ == PW_STREAM_STATE_STREAMING;
}

bool CaptureStream::failed() const {
    return state_ == PW_STREAM_STATE_ERROR;
}

const char* CaptureStream::stateText() const {
    return pw_stream_state_as_string(static_cast<pw_stream_state>(state_));
}

uint32_t CaptureStream::nodeId() const {
    // SPA_ID_INVALID until connect() has created the stream.
    return listener_ ? pw_stream_get_node_id(listener_->stream) : SPA_ID_INVALID;
}

}  // namespace quorel
