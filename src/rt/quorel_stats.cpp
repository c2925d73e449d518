// Per-track peak meters and engine counters.
//
// A peak is kept as the bit pattern of a non-negative float in an atomic 32-bit word: for
// non-negative floats the unsigned order of the bit patterns is the numeric order, so "raise to the
// larger value" is an integer compare-and-swap loop, and "take and reset" is one exchange. Relaxed
// ordering is enough for the meter because the value carries no other data with it.

#include "rt/quorel_rt.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <new>

struct quorel_track_stats {
    std::atomic<std::uint32_t> peakBits{0};  // 0 = silence (+0.0f)
};

struct quorel_engine_stats {
    std::atomic<std::uint64_t> firstFrameNanos{0};  // 0 = no frame yet
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> emptyCallbacks{0};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

extern "C" {

quorel_track_stats* quorel_track_stats_create(void) {
    return new (std::nothrow) quorel_track_stats{};
}

void quorel_track_stats_destroy(quorel_track_stats* stats) {
    delete stats;
}

void quorel_stats_offer_peak(quorel_track_stats* stats, float value) {
    // Also rejects NaN, whose bit pattern would otherwise compare above every finite peak.
    if (stats == nullptr || !(value > 0.0f)) return;
    const auto bits = std::bit_cast<std::uint32_t>(value);
    std::uint32_t current = stats->peakBits.load(std::memory_order_relaxed);
    while (current < bits) {
        // On failure `current` is reloaded and the loop stops once the stored peak is not smaller.
        if (stats->peakBits.compare_exchange_weak(current, bits, std::memory_order_relaxed)) return;
    }
}

float quorel_stats_take_peak(quorel_track_stats* stats) {
    if (stats == nullptr) return 0.0f;
    return std::bit_cast<float>(stats->peakBits.exchange(0, std::memory_order_relaxed));
}

quorel_engine_stats* quorel_engine_stats_create(void) {
    return new (std::nothrow) quorel_engine_stats{};
}

void quorel_engine_stats_destroy(quorel_engine_stats* stats) {
    delete stats;
}

void quorel_engine_set_first_frame_nanos(quorel_engine_stats* stats, std::uint64_t nanos) {
    if (stats == nullptr) return;
    // One attempt from 0: if a time is already stored the exchange fails and nothing changes.
    std::uint64_t expected = 0;
    stats->firstFrameNanos.compare_exchange_strong(expected, nanos, std::memory_order_release,
                                                   std::memory_order_relaxed);
}

std::uint64_t quorel_engine_first_frame_nanos(const quorel_engine_stats* stats) {
    return stats == nullptr ? 0 : stats->firstFrameNanos.load(std::memory_order_acquire);
}

void quorel_engine_count_callback(quorel_engine_stats* stats, bool empty) {
    if (stats == nullptr) return;
    stats->callbacks.fetch_add(1, std::memory_order_relaxed);
    if (empty) stats->emptyCallbacks.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t quorel_engine_callbacks(const quorel_engine_stats* stats) {
    return stats == nullptr ? 0 : stats->callbacks.load(std::memory_order_relaxed);
}

std::uint64_t quorel_engine_empty_callbacks(const quorel_engine_stats* stats) {
    return stats == nullptr ? 0 : stats->emptyCallbacks.load(std::memory_order_relaxed);
}

}  // extern "C"
