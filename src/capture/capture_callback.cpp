/*
 * Runs the audio-thread step that merges one cycle's input buffers into the scratch blocks, keeps
 * both rings on one timeline and reports trouble as events. process() first derives the frame
 * count. It then fills any sample-time jump with silence through fillGap. Next it mixes the mic
 * channels, copies the system channels and writes both blocks in one pair write. pushOverflow
 * turns a failed write into an overflow event. timelineFrames_ advances only on successful writes,
 * and expectedSampleTime_ with timelineValid_ carries the device clock from one call to the next.
 */
#include "capture/capture_callback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorel {

namespace {

// Gap silence is written in chunks no larger than the scratch, and process() refuses any cycle
// longer than that.
constexpr uint32_t kChunk = CaptureBuffers::kScratchFrames;
// The gap is capped at the largest 32-bit unsigned value before it is converted to an integer, so
// even a wild jump fills at most that many frames.
constexpr double kMaxGap = 4294967295.0;

// Which track lacked room, for an event, from a pair-write result.
uint32_t overflowTrack(int32_t writeResult) {
    // Any result other than the two single-track ones, including both rings being full, is charged
    // to both tracks.
    switch (writeResult) {
        case QUOREL_WRITE_FIRST_FULL:
            return QUOREL_TRACK_FIRST;
        case QUOREL_WRITE_SECOND_FULL:
            return QUOREL_TRACK_SECOND;
        default:
            return QUOREL_TRACK_BOTH;
    }
}

}  // namespace

CaptureCallback::CaptureCallback(CaptureBuffers& buffers, uint32_t micChannels)
    : buffers_(buffers), micChannels_(micChannels), systemChannels_(buffers.systemChannels()) {}

void CaptureCallback::pushOverflow(int32_t writeResult, uint64_t frames) noexcept {
    quorel_event_queue_push(buffers_.events(), QUOREL_EVENT_OVERFLOW, overflowTrack(writeResult),
                            timelineFrames_, frames);
}

void CaptureCallback::fillGap(uint64_t frames) noexcept {
    quorel_event_queue_push(buffers_.events(), QUOREL_EVENT_GAP, QUOREL_TRACK_BOTH, timelineFrames_,
                            frames);
    // The gap event is pushed before filling and carries the timeline position where the silence
    // starts.
    uint64_t remaining = frames;
    while (remaining > 0) {
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kChunk));
        const int32_t result = quorel_ring_write_zeros_pair(
            buffers_.micRing(), 1, buffers_.systemRing(), systemChannels_, chunk);
        // On a full ring, the rest of the gap is logged as an overflow of the frames still
        // unwritten, and the chunks already filled stay counted. For example, 40000 frames go in
        // chunks of 16384. If the third chunk fails, 32768 frames are written and the overflow is
        // 7232.
        if (result != QUOREL_WRITE_OK) {
            pushOverflow(result, remaining);
            return;
        }
        timelineFrames_ += chunk;
        remaining -= chunk;
    }
}

void CaptureCallback::process(const CaptureInput& input) noexcept {
    // Frame count from the first buffer that has channels.
    uint32_t frames = 0;
    for (const CaptureInputBuffer& buffer : input.buffers) {
        if (buffer.channels > 0) {
            // The frame count comes from the first buffer with channels: 4096 bytes over 2
            // channels of 4-byte floats gives 512 frames.
            frames = buffer.byteSize / (buffer.channels * static_cast<uint32_t>(sizeof(float)));
            break;
        }
    }
    quorel_engine_count_callback(buffers_.engineStats(), frames == 0);
    // An empty or oversized cycle is counted in the engine stats but writes nothing. It also
    // leaves the expected sample time unchanged.
    if (frames == 0 || frames > kChunk) return;

    // The host time is the cycle's start on CLOCK_MONOTONIC, the clock manifests anchor to.
    if (input.hostNanos)
        quorel_engine_set_first_frame_nanos(buffers_.engineStats(), *input.hostNanos);

    // Without a finite sample time no gap can be detected, and the expectation from an earlier
    // cycle is kept.
    if (input.sampleTime && std::isfinite(*input.sampleTime)) {
        const double sampleTime = *input.sampleTime;
        if (timelineValid_) {
            const double gap = sampleTime - expectedSampleTime_;
            // Only a jump of at least one whole frame is a gap. A backward or fractional drift
            // just resets the expectation. For example, expecting 1024 and getting 1536 fills 512
            // frames of silence.
            if (std::isfinite(gap) && gap >= 1)
                fillGap(static_cast<uint64_t>(std::min(gap, kMaxGap)));
        }
        expectedSampleTime_ = sampleTime + frames;
        timelineValid_ = true;
    }

    float* mic = buffers_.micScratch();
    float* system = buffers_.systemScratch();
    // Both scratch blocks are cleared every cycle, so missing, malformed and unused channels end
    // up as silence.
    std::memset(mic, 0, sizeof(float) * frames);
    std::memset(system, 0, sizeof(float) * frames * systemChannels_);

    const uint32_t systemEnd = micChannels_ + systemChannels_;
    uint32_t channel = 0;
    uint32_t micMixCount = 0;
    bool badLayout = false;
    bool micMissing = false;
    bool systemMissing = false;
    float systemPeak = 0;
    for (const CaptureInputBuffer& buffer : input.buffers) {
        const uint32_t width = buffer.channels;
        if (width == 0) continue;
        if (buffer.missing) {
            if (channel < micChannels_) micMissing = true;
            // A missing buffer can span both tracks, and each track it overlaps is marked.
            if (channel + width > micChannels_ && channel < systemEnd) systemMissing = true;
            channel += width;
            continue;
        }
        const uint64_t expectedBytes = static_cast<uint64_t>(width) * frames * sizeof(float);
        // A buffer whose size does not equal width × frames × 4 bytes is skipped whole, because
        // reading it interleaved at this width would not line up with the frames.
        if (buffer.data == nullptr || buffer.byteSize != expectedBytes) {
            badLayout = true;
            channel += width;
            continue;
        }
        const auto* samples = static_cast<const float*>(buffer.data);
        for (uint32_t j = 0; j < width; ++j) {
            const uint32_t absolute = channel + j;
            if (absolute < micChannels_) {
                for (uint32_t f = 0; f < frames; ++f) {
                    // Each buffer is interleaved across its own width, so channel j of frame f
                    // sits at f × width + j.
                    const float sample = samples[static_cast<size_t>(f) * width + j];
                    // A non-finite sample is left out of the sum, but its channel still counts
                    // toward the divisor.
                    if (std::isfinite(sample)) mic[f] += sample;
                }
                ++micMixCount;
            } else if (absolute < systemEnd) {
                const uint32_t target = absolute - micChannels_;
                for (uint32_t f = 0; f < frames; ++f) {
                    const float sample = samples[static_cast<size_t>(f) * width + j];
                    const float stored = std::isfinite(sample) ? sample : 0.0f;
                    system[static_cast<size_t>(f) * systemChannels_ + target] = stored;
                    systemPeak = std::max(systemPeak, std::fabs(stored));
                }
            }
        }
        channel += width;
    }

    // For example, three mic channels at 0.6, 0.6 and 0.9 sum to 2.1 and scale to 0.7. A single
    // channel is only clamped.
    const float factor = micMixCount >= 2 ? 1.0f / static_cast<float>(micMixCount) : 1.0f;
    float micPeak = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const float value = std::clamp(mic[f] * factor, -1.0f, 1.0f);
        mic[f] = value;
        micPeak = std::max(micPeak, std::fabs(value));
    }

    // A wrong channel total or any malformed buffer takes precedence over missing buffers, so each
    // cycle logs at most one of these events.
    if (channel != systemEnd || badLayout) {
        quorel_event_queue_push(buffers_.events(), QUOREL_EVENT_MALFORMED, QUOREL_TRACK_BOTH,
                                timelineFrames_, frames);
    } else if (micMissing || systemMissing) {
        const uint32_t track = micMissing && systemMissing ? QUOREL_TRACK_BOTH
                               : micMissing                ? QUOREL_TRACK_FIRST
                                                           : QUOREL_TRACK_SECOND;
        quorel_event_queue_push(buffers_.events(), QUOREL_EVENT_GAP, track, timelineFrames_,
                                frames);
    }

    // The timeline advances only when the pair write succeeds. On failure, the overflow event
    // carries this cycle's frame count at the unchanged timeline position.
    const int32_t result = quorel_ring_write_pair(buffers_.micRing(), mic, 1, buffers_.systemRing(),
                                                  system, systemChannels_, frames);
    if (result == QUOREL_WRITE_OK) {
        timelineFrames_ += frames;
    } else {
        pushOverflow(result, frames);
    }

    // The peaks are offered even when the write failed, so the meters keep showing the input
    // during an overflow.
    quorel_stats_offer_peak(buffers_.micStats(), micPeak);
    quorel_stats_offer_peak(buffers_.systemStats(), systemPeak);
}

}  // namespace quorel
