/*
 * Wraps one PipeWire capture stream: connect creates it with a mono F32 format at the voice
 * input's rate, onProcess on the audio thread copies each buffer into a VoiceBlockQueue stamped
 * with the graph clock's time, and drain, called by the owner on the event thread, gathers queued
 * blocks into pending_ and hands them to the handler in pieces of at most kMostDelivered samples.
 * State changes go to the owner's callback together with its pointer.
 */
#include "pipewire/voice_stream_tap.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cerrno>

#include "core/voice/voice_input.h"
#include "platform/host_clock.h"

namespace quorel {

namespace {

// Enough blocks for several seconds of audio at the smallest cycles, should the event thread be
// held up.
constexpr std::size_t kQueueBlocks = 64;
// The most samples handed on in one piece (256 ms), however late the event thread drains.
constexpr std::size_t kMostDelivered = 4096;

}  // namespace

VoiceStreamTap::VoiceStreamTap(const Handler& handler, StateChanged stateChanged, void* owner)
    : handler_(handler), stateChanged_(stateChanged), owner_(owner), queue_(kQueueBlocks) {
    // Reserving the most that is ever pending means drain never reallocates: it delivers before
    // pending_ would exceed kMostDelivered.
    pending_.reserve(kMostDelivered);
}

int VoiceStreamTap::connect(pw_core* core, const char* name, pw_properties* props,
                            std::uint32_t flags) {
    stream_ = pw_stream_new(core, name, props);
    // When pw_stream_new fails without setting errno, -EIO keeps the result negative so callers
    // still see a failure.
    if (stream_ == nullptr) return errno != 0 ? -errno : -EIO;
    pw_stream_add_listener(stream_, &hook_, events(), this);

    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = VoiceInput::sampleRate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    return pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                             static_cast<pw_stream_flags>(flags), params, 1);
}

void VoiceStreamTap::destroy() {
    // A second call, or a call before connect, does nothing.
    if (stream_ == nullptr) return;
    spa_hook_remove(&hook_);
    pw_stream_destroy(stream_);  // detaches from the audio thread before it returns
    stream_ = nullptr;
}

const pw_stream_events* VoiceStreamTap::events() {
    static const pw_stream_events table = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &VoiceStreamTap::onState;
        e.io_changed = &VoiceStreamTap::onIo;
        e.process = &VoiceStreamTap::onProcess;
        return e;
    }();
    return &table;
}

// The event thread.
void VoiceStreamTap::onState(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error) {
    auto* self = static_cast<VoiceStreamTap*>(data);
    if (self->stateChanged_ != nullptr) self->stateChanged_(self->owner_, old, state, error);
}

// The event thread.
void VoiceStreamTap::onIo(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    auto* self = static_cast<VoiceStreamTap*>(data);
    if (id != SPA_IO_Position) return;
    // Published with release for onProcess's acquire load; a missing or too small area clears it.
    self->position_.store(area != nullptr && size >= sizeof(spa_io_position)
                              ? static_cast<spa_io_position*>(area)
                              : nullptr,
                          std::memory_order_release);
}

// The audio thread. No lock, allocation, logging or system call from here on.
void VoiceStreamTap::onProcess(void* data) {
    auto* self = static_cast<VoiceStreamTap*>(data);
    std::uint64_t nanos = 0;
    // Without a clock position the blocks carry 0, and deliver substitutes the host time at
    // delivery.
    if (const spa_io_position* position = self->position_.load(std::memory_order_acquire))
        nanos = position->clock.nsec;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
        const spa_buffer* spaBuffer = buffer->buffer;
        if (spaBuffer != nullptr && spaBuffer->n_datas > 0) {
            const spa_data& block = spaBuffer->datas[0];
            if (block.data != nullptr && block.chunk != nullptr) {
                const std::uint32_t offset = SPA_MIN(block.chunk->offset, block.maxsize);
                const std::uint32_t bytes = SPA_MIN(block.chunk->size, block.maxsize - offset);
                const auto* samples = reinterpret_cast<const float*>(
                    static_cast<const std::uint8_t*>(block.data) + offset);
                // The stream is mono, so the float count is the frame count.
                self->queue_.push(samples, bytes / sizeof(float), nanos);
            }
        }
        pw_stream_queue_buffer(self->stream_, buffer);
    }
}

void VoiceStreamTap::drain() {
    while (const VoiceBlockQueue::Block* block = queue_.front()) {
        // A piece is cut before a block that follows a loss, so no delivery spans a gap, or before
        // it would outgrow the limit: 3000 pending plus 2048 is 5048, so the 3000 go out first.
        if (block->afterLoss || pending_.size() + block->frames > kMostDelivered) deliver();
        // The piece takes the time of its first block.
        if (pending_.empty()) pendingNanos_ = block->hostNanos;
        pending_.insert(pending_.end(), block->samples.begin(),
                        block->samples.begin() + block->frames);
        queue_.pop();
    }
    // The remainder goes out even when it is short.
    deliver();
}

void VoiceStreamTap::deliver() {
    if (pending_.empty()) return;
    const std::uint64_t nanos = pendingNanos_ != 0 ? pendingNanos_ : HostClock::nowNanos();
    // Without a handler the samples are still dropped, so pending_ does not grow.
    if (handler_) handler_(pending_, nanos);
    pending_.clear();
}

}  // namespace quorel
