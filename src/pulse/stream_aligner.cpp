/*
 * Puts two record streams' frames on one timeline by queuing each side and handing blocks to the
 * capture callback. push and pushHole feed append, which copies or zeroes at most kBlockAllowance
 * frames per piece and calls drain after each piece. drain emits paired blocks while both queues
 * hold frames, and a lone block from a side more than maxSkew_ frames ahead. emit passes both
 * buffers to the callback, then advances the queue heads, their host times and the shared
 * timeline.
 */
#include "pulse/stream_aligner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quorel {

// One side's queued frames, kept contiguous from `start` so a block is always one span.
struct StreamAligner::Queue {
    Queue(uint32_t width, uint32_t capacity)
        : channels(width), capacityFrames(capacity), samples(std::size_t(width) * capacity) {}

    uint32_t size() const { return end - start; }
    const float* front() const { return samples.data() + std::size_t(start) * channels; }

    const uint32_t channels;
    const uint32_t capacityFrames;
    std::vector<float> samples;
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t headNanos = 0;  // host time of the frame at `start`
};

namespace {
// The queues hold the skew allowance and a generous block on top.
constexpr uint32_t kBlockAllowance = CaptureBuffers::kScratchFrames;
}  // namespace

// Each queue holds the skew allowance plus two blocks, so a piece of up to kBlockAllowance frames
// always fits after compaction.
StreamAligner::StreamAligner(CaptureCallback& callback, CaptureBuffers& buffers,
                             uint32_t micChannels, uint32_t systemChannels, uint32_t sampleRate,
                             uint32_t maxSkewFrames)
    : callback_(callback),
      buffers_(buffers),
      sampleRate_(sampleRate),
      maxSkew_(maxSkewFrames),
      mic_(std::make_unique<Queue>(micChannels, maxSkewFrames + 2 * kBlockAllowance)),
      system_(std::make_unique<Queue>(systemChannels, maxSkewFrames + 2 * kBlockAllowance)) {}

StreamAligner::~StreamAligner() = default;

void StreamAligner::append(Queue& queue, const float* samples, uint32_t frames,
                           uint64_t hostNanos) noexcept {
    while (frames > 0) {
        // The host time is taken only when the queue is empty; for a non-empty queue, later times
        // come from advancing headNanos frame by frame.
        if (queue.size() == 0) {
            queue.start = queue.end = 0;
            queue.headNanos = hostNanos;
        }
        // After each drain one queue is empty and the other holds at most maxSkew_ frames, so
        // moving them to the front leaves room for a whole piece.
        if (queue.end + std::min(frames, kBlockAllowance) > queue.capacityFrames) {
            // Move what is queued to the front.
            const uint32_t queued = queue.size();
            std::memmove(queue.samples.data(), queue.front(),
                         sizeof(float) * queued * queue.channels);
            queue.start = 0;
            queue.end = queued;
        }
        const uint32_t room = queue.capacityFrames - queue.end;
        const uint32_t piece = std::min({frames, room, kBlockAllowance});
        float* target = queue.samples.data() + std::size_t(queue.end) * queue.channels;
        if (samples != nullptr) {
            std::memcpy(target, samples, sizeof(float) * piece * queue.channels);
            samples += std::size_t(piece) * queue.channels;
        } else {
            std::memset(target, 0, sizeof(float) * piece * queue.channels);
        }
        queue.end += piece;
        frames -= piece;
        // The time of the next piece is the current time plus the piece's duration: 1600 frames at
        // 16000 Hz add 100,000,000 ns.
        hostNanos += uint64_t(piece) * 1'000'000'000ULL / sampleRate_;
        drain();
    }
}

void StreamAligner::push(Side side, const float* samples, uint32_t frames,
                         uint64_t hostNanos) noexcept {
    // Refused here because a null pointer in append means silence, which only pushHole may ask
    // for.
    if (samples == nullptr) return;
    append(side == Side::mic ? *mic_ : *system_, samples, frames, hostNanos);
}

void StreamAligner::pushHole(Side side, uint32_t frames, uint64_t hostNanos) noexcept {
    Queue& queue = side == Side::mic ? *mic_ : *system_;
    // The gap starts after the frames already queued on this side: with timeline_ 1000 and 200
    // queued, the hole is reported at 1200.
    quorel_event_queue_push(buffers_.events(), QUOREL_EVENT_GAP,
                            side == Side::mic ? QUOREL_TRACK_FIRST : QUOREL_TRACK_SECOND,
                            timeline_ + queue.size(), frames);
    append(queue, nullptr, frames, hostNanos);
}

void StreamAligner::emit(uint32_t frames, bool withMic, bool withSystem) noexcept {
    // A paired block takes the microphone's head time.
    const uint64_t host = withMic ? mic_->headNanos : system_->headNanos;
    // The missing side of a lone block keeps its width and size but has no data: the callback
    // writes its channels as silence and reports a gap on that track.
    std::array<CaptureInputBuffer, 2> buffers{};
    buffers[0].channels = mic_->channels;
    buffers[0].data = withMic ? mic_->front() : nullptr;
    buffers[0].byteSize = uint32_t(sizeof(float) * frames * mic_->channels);
    buffers[0].missing = !withMic;
    buffers[1].channels = system_->channels;
    buffers[1].data = withSystem ? system_->front() : nullptr;
    buffers[1].byteSize = uint32_t(sizeof(float) * frames * system_->channels);
    buffers[1].missing = !withSystem;
    CaptureInput input;
    input.buffers = std::span<const CaptureInputBuffer>(buffers.data(), buffers.size());
    input.sampleTime = double(timeline_);
    input.hostNanos = host;
    callback_.process(input);
    const uint64_t advance = uint64_t(frames) * 1'000'000'000ULL / sampleRate_;
    if (withMic) {
        mic_->start += frames;
        mic_->headNanos += advance;
    }
    if (withSystem) {
        system_->start += frames;
        system_->headNanos += advance;
    }
    timeline_ += frames;
    if (withMic && withSystem) {
        pairedFrames_ += frames;
    } else {
        loneFrames_ += frames;
    }
}

void StreamAligner::drain() noexcept {
    for (;;) {
        const uint32_t both = std::min({mic_->size(), system_->size(), kBlockAllowance});
        if (both > 0) {
            emit(both, true, true);
            continue;
        }
        // Both queues cannot hold frames here, since the paired case above would have emitted
        // them, so the non-empty one, if any, is ahead.
        Queue& ahead = mic_->size() > 0 ? *mic_ : *system_;
        if (ahead.size() <= maxSkew_) return;
        // Only the excess beyond the allowance goes out alone: with maxSkew_ 1600 and 2000 mic
        // frames queued, a 400-frame mic block is emitted with the system side missing.
        emit(std::min(ahead.size() - maxSkew_, kBlockAllowance), &ahead == mic_.get(),
             &ahead == system_.get());
    }
}

}  // namespace quorel
