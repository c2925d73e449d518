/*
 * Counts what plain capture streams receive: measure() creates and connects one PipeWire stream
 * per request under the connection's lock, sleeps while the data thread tallies callbacks, frames
 * and peak with atomics, then destroys every stream under the lock and copies the tallies out. The
 * first two streams are partners, and a callback at a graph position the partner already reached
 * counts one shared cycle.
 */
#include "pipewire/probe_streams.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "pipewire/pipewire_connection.h"

namespace quorel {
namespace {

// Start value of the position trackers, before any real clock position has been recorded.
constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

std::string failure(const std::string& step, int result) {
    return step + " failed (error " + std::to_string(result) + ": " + spa_strerror(result) + ")";
}

// One counting stream. The process callback runs on the data thread: atomics only.
struct CountingStream {
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::uint32_t channels = 1;
    // Only the first two streams get a partner; the others keep null and take no part in shared
    // cycles.
    CountingStream* partner = nullptr;  // the other stream of a pair, for shared cycles
    std::atomic<std::uint64_t>* sharedCycles = nullptr;
    std::atomic<std::uint64_t>* lastSharedPosition = nullptr;

    // Set by onIoChanged and read by onProcess; null when the area is removed or is smaller than
    // spa_io_position.
    std::atomic<spa_io_position*> position{nullptr};
    std::atomic<std::uint64_t> lastPosition{kNoPosition};
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<float> peak{0};

    static void onIoChanged(void* data, uint32_t id, void* area, uint32_t size) {
        auto* self = static_cast<CountingStream*>(data);
        if (id != SPA_IO_Position) return;
        self->position.store(
            area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
            std::memory_order_release);
    }

    static void onProcess(void* data) {
        auto* self = static_cast<CountingStream*>(data);
        self->callbacks.fetch_add(1, std::memory_order_relaxed);
        // Only this stream's callback writes peak, so the load, the local maximum and the store
        // lose nothing.
        float peak = self->peak.load(std::memory_order_relaxed);
        std::uint64_t frames = 0;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
            const spa_data& d = buffer->buffer->datas[0];
            if (d.data && d.chunk) {
                // Clamping keeps the read inside the buffer: offset 4000, maxsize 4096 and chunk
                // size 1024 read only 96 bytes.
                const std::uint32_t offset = SPA_MIN(d.chunk->offset, d.maxsize);
                const std::uint32_t size = SPA_MIN(d.chunk->size, d.maxsize - offset);
                const auto* samples = reinterpret_cast<const float*>(
                    static_cast<const std::uint8_t*>(d.data) + offset);
                const std::uint32_t count = size / sizeof(float);
                for (std::uint32_t i = 0; i < count; ++i)
                    peak = std::max(peak, std::fabs(samples[i]));
                // Samples are interleaved, so 2048 floats in stereo make 1024 frames.
                frames += count / self->channels;
            }
            pw_stream_queue_buffer(self->stream, buffer);
        }
        self->frames.fetch_add(frames, std::memory_order_relaxed);
        self->peak.store(peak, std::memory_order_relaxed);
        if (const spa_io_position* position = self->position.load(std::memory_order_acquire)) {
            const std::uint64_t at = position->clock.position;
            self->lastPosition.store(at, std::memory_order_relaxed);
            // Counted by whichever of the two comes second in the cycle, once per position.
            if (self->partner &&
                self->partner->lastPosition.load(std::memory_order_relaxed) == at) {
                // The compare-exchange lets one callback per position count: after A and B both
                // record 4096, the second of them moves the marker to 4096 and counts, and any
                // further callback at 4096 finds the marker already there.
                std::uint64_t counted = self->lastSharedPosition->load(std::memory_order_relaxed);
                if (counted != at &&
                    self->lastSharedPosition->compare_exchange_strong(counted, at)) {
                    self->sharedCycles->fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    }

    // One static event table, built on first use, serves every CountingStream; the stream itself
    // comes back as the callback's data.
    static const pw_stream_events* events() {
        static const pw_stream_events table = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.io_changed = onIoChanged;
            e.process = onProcess;
            return e;
        }();
        return &table;
    }
};

}  // namespace

ProbeStreams::ProbeStreams(std::unique_ptr<PipeWireConnection> connection)
    : connection_(std::move(connection)) {}
ProbeStreams::~ProbeStreams() = default;

Expected<std::unique_ptr<ProbeStreams>, std::string> ProbeStreams::connect() {
    PipeWireConnection::Options options;
    options.name = "quorel-probe";
    auto connection = PipeWireConnection::connect(options);
    // The connection's error number goes through the same formatting as stream failures.
    if (!connection) return failure("connect", connection.error().error);
    return std::unique_ptr<ProbeStreams>(new ProbeStreams(std::move(connection).value()));
}

Expected<ProbeStreams::Result, std::string> ProbeStreams::measure(
    const std::vector<StreamRequest>& requests, std::chrono::milliseconds duration) {
    // Shared by the first two streams; they outlive the streams because those are destroyed below
    // before measure() returns.
    std::atomic<std::uint64_t> sharedCycles{0};
    std::atomic<std::uint64_t> lastSharedPosition{kNoPosition};
    std::vector<std::unique_ptr<CountingStream>> streams;
    std::optional<std::string> error;

    // Everything the data thread reads is in place before the first stream connects.
    for (const StreamRequest& request : requests) {
        streams.push_back(std::make_unique<CountingStream>());
        streams.back()->channels = request.channels;
        streams.back()->sharedCycles = &sharedCycles;
        streams.back()->lastSharedPosition = &lastSharedPosition;
    }
    if (streams.size() >= 2) {
        streams[0]->partner = streams[1].get();
        streams[1]->partner = streams[0].get();
    }

    {
        auto held = connection_->lock();
        // Stops at the first failure; streams made so far are still removed below.
        for (std::size_t i = 0; i < requests.size() && !error; ++i) {
            const StreamRequest& request = requests[i];
            CountingStream* counting = streams[i].get();
            // Streams are numbered from 1 in request order, so the first is quorel.probe.1.
            const std::string nodeName = "quorel.probe." + std::to_string(i + 1);
            pw_properties* properties = pw_properties_new(
                PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                "Production", PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_APP_NAME, "Quorel probe",
                PW_KEY_NODE_LATENCY, "1024/48000", PW_KEY_TARGET_OBJECT, request.target.c_str(),
                PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
            if (request.monitorOfSink)
                pw_properties_set(properties, PW_KEY_STREAM_CAPTURE_SINK, "true");
            // An empty group leaves node.group unset.
            if (!request.group.empty())
                pw_properties_set(properties, PW_KEY_NODE_GROUP, request.group.c_str());
            counting->stream = pw_stream_new(connection_->core(), nodeName.c_str(), properties);
            if (!counting->stream) {
                // errno is negated to match the negative codes pw_stream_connect returns.
                error = failure("stream", -errno);
                break;
            }
            pw_stream_add_listener(counting->stream, &counting->listener, CountingStream::events(),
                                   counting);
            // The format pod lives in this stack buffer, which lasts until pw_stream_connect
            // returns in the same iteration.
            std::uint8_t podBuffer[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
            spa_audio_info_raw info{};
            info.format = SPA_AUDIO_FORMAT_F32;
            info.rate = request.rate;
            info.channels = request.channels;
            const spa_pod* params[1] = {
                spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
            // Together with node.dont-reconnect, a stream ends rather than moving elsewhere when
            // its target goes.
            const auto flags = static_cast<pw_stream_flags>(
                PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT);
            if (const int connected = pw_stream_connect(counting->stream, PW_DIRECTION_INPUT,
                                                        PW_ID_ANY, flags, params, 1);
                connected < 0) {
                error = failure("stream", connected);
            }
        }
    }

    // Counting happens during this sleep, with the lock no longer held; after a failure it is
    // skipped.
    if (!error) std::this_thread::sleep_for(duration);

    {
        auto held = connection_->lock();
        for (auto& counting : streams) {
            // Slots after a failed request were never created and stay null.
            if (counting->stream) pw_stream_destroy(counting->stream);
            counting->stream = nullptr;
        }
    }
    // On failure the partial counts are discarded.
    if (error) return *error;

    Result result;
    for (const auto& counting : streams) {
        result.counts.push_back(
            ProbeCount{counting->callbacks.load(), counting->frames.load(), counting->peak.load()});
    }
    result.sharedCycles = sharedCycles.load();
    return result;
}

}  // namespace quorel
