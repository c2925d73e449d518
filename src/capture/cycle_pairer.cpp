/*
 * Pairs microphone and system blocks per cycle: offer() completes a held block of the other side
 * with the same stamp, otherwise flushes any held block alone, delivers at once when the other
 * stream is off, or copies the block aside with hold(). Every delivery goes through deliver(),
 * which takes the frame count from the microphone buffer and the sample time from CycleTimeline
 * before calling the callback.
 */
#include "capture/cycle_pairer.h"

#include <cstring>

namespace quorel {

namespace {

constexpr uint32_t kFloat = sizeof(float);

}  // namespace

CyclePairer::CyclePairer(CaptureCallback& callback, uint32_t micChannels, uint32_t systemChannels,
                         uint32_t sampleRate)
    : callback_(callback), channels_{micChannels, systemChannels}, timeline_(sampleRate) {
    // Both stashes are allocated here, kScratchFrames frames of the side's width each, so hold()
    // only copies.
    for (int side = 0; side < 2; ++side) {
        stash_[side] = std::make_unique<float[]>(
            static_cast<size_t>(CaptureBuffers::kScratchFrames) * channels_[side]);
    }
}

void CyclePairer::deliver(const CaptureInputBuffer& mic, const CaptureInputBuffer& system,
                          const CycleStamp& stamp) noexcept {
    // The callback counts frames from the first buffer with channels: the microphone's.
    const uint32_t frames = mic.channels > 0 ? mic.byteSize / (mic.channels * kFloat) : 0;
    const CaptureInputBuffer list[2] = {mic, system};
    CaptureInput input{list, timeline_.place(stamp, frames), std::nullopt};
    // hostNanos stays empty when the stamp is not valid.
    if (stamp.valid) input.hostNanos = stamp.nanos;
    callback_.process(input);
}

void CyclePairer::deliverAlone(Side side, const CycleStamp& stamp, const void* data,
                               uint32_t byteSize) noexcept {
    // Until the first complete pair, lone blocks are counted as dropped and not delivered.
    if (!started_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    lone_.fetch_add(1, std::memory_order_relaxed);
    const Side other = side == kMic ? kSystem : kMic;
    const uint32_t frames = byteSize / (channels_[side] * kFloat);
    const CaptureInputBuffer present{channels_[side], data, byteSize};
    // The absent side is sized to the same frame count: 480 frames with 2 system channels give 480
    // * 2 * 4 = 3840 bytes, with no data and the last field set to true.
    const CaptureInputBuffer missing{channels_[other], nullptr, frames * channels_[other] * kFloat,
                                     true};
    if (side == kMic) {
        deliver(present, missing, stamp);
    } else {
        deliver(missing, present, stamp);
    }
}

void CyclePairer::hold(Side side, const CycleStamp& stamp, const void* data,
                       uint32_t byteSize) noexcept {
    const size_t capacity =
        static_cast<size_t>(CaptureBuffers::kScratchFrames) * channels_[side] * kFloat;
    held_.present = true;
    held_.side = side;
    held_.stamp = stamp;
    held_.byteSize = byteSize;
    held_.data = nullptr;
    // A null or oversized block keeps its byte size but carries no data.
    if (data != nullptr && byteSize <= capacity) {
        std::memcpy(stash_[side].get(), data, byteSize);
        held_.data = stash_[side].get();
    }
}

void CyclePairer::offer(Side side, const CycleStamp& stamp, const void* data,
                        uint32_t byteSize) noexcept {
    // A block whose stamp is not valid never pairs, since sameCycle needs both stamps valid.
    if (held_.present && held_.side != side && held_.stamp.sameCycle(stamp)) {
        held_.present = false;
        started_ = true;
        paired_.fetch_add(1, std::memory_order_relaxed);
        const CaptureInputBuffer heldBuffer{channels_[held_.side], held_.data, held_.byteSize};
        const CaptureInputBuffer current{channels_[side], data, byteSize};
        if (side == kMic) {
            deliver(current, heldBuffer, stamp);
        } else {
            deliver(heldBuffer, current, stamp);
        }
        return;
    }
    if (held_.present) {
        // The other side never delivered that cycle.
        held_.present = false;
        deliverAlone(held_.side, held_.stamp, held_.data, held_.byteSize);
    }
    const Side other = side == kMic ? kSystem : kMic;
    if (!streaming_[other].load(std::memory_order_acquire)) {
        deliverAlone(side, stamp, data, byteSize);
        return;
    }
    hold(side, stamp, data, byteSize);
}

}  // namespace quorel
