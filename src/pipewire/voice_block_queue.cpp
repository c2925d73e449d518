/*
 * A single-producer, single-consumer ring of fixed blocks: push splits samples into blocks and
 * publishes each by advancing written_, while front and pop read and advance read_.
 */
#include "pipewire/voice_block_queue.h"

#include <algorithm>

namespace quorel {

VoiceBlockQueue::VoiceBlockQueue(std::size_t blocks)
    : count_(std::max<std::size_t>(blocks, 1)), blocks_(std::make_unique<Block[]>(count_)) {}

void VoiceBlockQueue::push(const float* samples, std::uint32_t frames, std::uint64_t hostNanos) {
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint64_t written = written_.load(std::memory_order_relaxed);
        // Both counters only grow, so their difference is the number of filled blocks.
        if (written - read_.load(std::memory_order_acquire) >= count_) {
            // No free block: the rest of this push is lost.
            lost_.fetch_add(1, std::memory_order_relaxed);
            lossPending_ = true;
            return;
        }
        Block& block = blocks_[written % count_];
        const std::uint32_t take = std::min(frames - done, blockFrames);
        std::copy(samples + done, samples + done + take, block.samples.begin());
        block.frames = take;
        // Later blocks of one push are stamped by their offset: the second starts 2048 frames in,
        // 128,000,000 ns later.
        block.hostNanos = hostNanos == 0 ? 0 : hostNanos + done * 1'000'000'000ULL / sampleRate;
        block.afterLoss = lossPending_;
        lossPending_ = false;
        written_.store(written + 1, std::memory_order_release);
        done += take;
    }
}

const VoiceBlockQueue::Block* VoiceBlockQueue::front() const {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    if (read == written_.load(std::memory_order_acquire)) return nullptr;
    return &blocks_[read % count_];
}

void VoiceBlockQueue::pop() {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    // Popping an empty queue does nothing.
    if (read == written_.load(std::memory_order_acquire)) return;
    read_.store(read + 1, std::memory_order_release);
}

}  // namespace quorel
