#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorel {

// Hands the voice input's samples from the audio thread to the thread that passes them on: a
// fixed pool of blocks, written by one producer and read by one consumer without a lock. All
// memory is allocated when the queue is made; pushing neither allocates nor waits, and what finds
// no free block is dropped and counted (the next block that gets through says so).
class VoiceBlockQueue {
  public:
    // Frames one block holds; a longer push fills several blocks.
    static constexpr std::uint32_t blockFrames = 2048;
    // The rate of the samples, for the time stamps of a push that fills several blocks.
    static constexpr std::uint64_t sampleRate = 16000;

    struct Block {
        // Host time (CLOCK_MONOTONIC ns) of the first sample; 0 when the producer did not know it.
        std::uint64_t hostNanos = 0;
        std::uint32_t frames = 0;
        // Samples were dropped right before this block: it does not continue the previous one.
        bool afterLoss = false;
        std::array<float, blockFrames> samples{};
    };

    explicit VoiceBlockQueue(std::size_t blocks);
    VoiceBlockQueue(const VoiceBlockQueue&) = delete;
    VoiceBlockQueue& operator=(const VoiceBlockQueue&) = delete;

    // Producer (the audio thread): appends mono samples whose first one was captured at
    // `hostNanos` (0: not known). Wait-free.
    void push(const float* samples, std::uint32_t frames, std::uint64_t hostNanos);

    // Consumer: the oldest block, or null when there is none; pop() frees it.
    const Block* front() const;
    void pop();

    // Any thread: blocks dropped so far because the pool was full.
    std::uint64_t lostBlocks() const { return lost_.load(std::memory_order_relaxed); }

  private:
    const std::size_t count_;
    std::unique_ptr<Block[]> blocks_;
    // Blocks written and read so far; the slot is the count modulo the pool size.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> lost_{0};
    bool lossPending_ = false;  // the producer's
};

}  // namespace quorel
