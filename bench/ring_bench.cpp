// Cost of handing one callback's audio through the rings, against plain memcpy of the same bytes.
//
// One iteration is one audio callback: a block of mono microphone frames plus the same number of
// stereo system frames. The ring benchmark writes the block with quorel_ring_write_pair and then
// drains it with quorel_ring_read on both rings in the same thread, so every sample is copied in
// and out once, just as in the application. The baseline copies the same bytes into a staging
// buffer and out again with memcpy. Both report the block's payload (3 samples per frame) as
// bytes per second. The rings are small (a few blocks) so they wrap every few iterations and stay
// in cache, like the baseline's buffers. 128 and 512 frames are common device quanta; 480 frames
// (10 ms at 48 kHz) does not divide the ring, so its writes and reads regularly split in two.

#include "rt/quorel_rt.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::int32_t kRingBlocks = 4;  // ring size in blocks, before rounding up

struct Block {
    explicit Block(std::uint32_t frames)
        : mic(frames), system(frames * 2), micOut(frames), systemOut(frames * 2) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            mic[i] = static_cast<float>(i) * 0.001f;
            system[2 * i] = -mic[i];
            system[2 * i + 1] = mic[i] * 0.5f;
        }
    }
    std::vector<float> mic;
    std::vector<float> system;
    std::vector<float> micOut;
    std::vector<float> systemOut;
};

void setBytes(benchmark::State& state, std::uint32_t frames) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frames * 3 *
                            static_cast<std::int64_t>(sizeof(float)));
}

void BM_RingWritePairThenRead(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Block block(frames);
    quorel_ring* mic = quorel_ring_create(static_cast<std::int32_t>(frames) * kRingBlocks);
    quorel_ring* system = quorel_ring_create(static_cast<std::int32_t>(frames) * 2 * kRingBlocks);
    for (auto _ : state) {
        const std::int32_t code = quorel_ring_write_pair(mic, block.mic.data(), 1, system,
                                                         block.system.data(), 2, frames);
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(quorel_ring_read(mic, block.micOut.data(), frames));
        benchmark::DoNotOptimize(quorel_ring_read(system, block.systemOut.data(), frames * 2));
        benchmark::ClobberMemory();
    }
    if (quorel_ring_available(mic) != 0 || quorel_ring_available(system) != 0) {
        state.SkipWithError("rings not drained: a write was rejected");
    }
    setBytes(state, frames);
    quorel_ring_destroy(mic);
    quorel_ring_destroy(system);
}

void BM_MemcpyInAndOut(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Block block(frames);
    // Staging of the same size as the rings, walked the same way, so the cache footprint matches.
    std::vector<float> micStage(static_cast<std::size_t>(frames) * kRingBlocks);
    std::vector<float> systemStage(static_cast<std::size_t>(frames) * 2 * kRingBlocks);
    std::size_t slot = 0;
    for (auto _ : state) {
        float* micAt = micStage.data() + slot * frames;
        float* systemAt = systemStage.data() + slot * frames * 2;
        std::memcpy(micAt, block.mic.data(), frames * sizeof(float));
        std::memcpy(systemAt, block.system.data(), frames * 2 * sizeof(float));
        std::memcpy(block.micOut.data(), micAt, frames * sizeof(float));
        std::memcpy(block.systemOut.data(), systemAt, frames * 2 * sizeof(float));
        benchmark::ClobberMemory();
        slot = slot + 1 == kRingBlocks ? 0 : slot + 1;
    }
    setBytes(state, frames);
}

// Zeros instead of samples: what a gap costs the callback.
void BM_RingWriteZerosPairThenRead(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Block block(frames);
    quorel_ring* mic = quorel_ring_create(static_cast<std::int32_t>(frames) * kRingBlocks);
    quorel_ring* system = quorel_ring_create(static_cast<std::int32_t>(frames) * 2 * kRingBlocks);
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorel_ring_write_zeros_pair(mic, 1, system, 2, frames));
        benchmark::DoNotOptimize(quorel_ring_read(mic, block.micOut.data(), frames));
        benchmark::DoNotOptimize(quorel_ring_read(system, block.systemOut.data(), frames * 2));
        benchmark::ClobberMemory();
    }
    if (quorel_ring_available(mic) != 0 || quorel_ring_available(system) != 0) {
        state.SkipWithError("rings not drained: a write was rejected");
    }
    setBytes(state, frames);
    quorel_ring_destroy(mic);
    quorel_ring_destroy(system);
}

}  // namespace

BENCHMARK(BM_RingWritePairThenRead)->Arg(128)->Arg(480)->Arg(512);
BENCHMARK(BM_MemcpyInAndOut)->Arg(128)->Arg(480)->Arg(512);
BENCHMARK(BM_RingWriteZerosPairThenRead)->Arg(128)->Arg(480)->Arg(512);
