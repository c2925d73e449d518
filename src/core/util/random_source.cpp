/*
 * Serves random bytes from a process-wide function pointer held atomically, and falls back to
 * std::random_device when none is installed.
 */
#include "core/util/random_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

namespace quorel {
namespace {

std::atomic<RandomSource::Fill> installed{nullptr};

void standardFill(std::uint8_t* bytes, std::size_t count) {
    std::random_device device;
    for (std::size_t done = 0; done < count;) {
        const std::random_device::result_type value = device();
        // Each draw supplies sizeof value bytes and the last one may be partial: with 4-byte
        // values, 10 bytes are filled as 4, 4 and 2.
        const std::size_t n = std::min(sizeof value, count - done);
        std::memcpy(bytes + done, &value, n);
        done += n;
    }
}

}  // namespace

void RandomSource::fill(std::uint8_t* bytes, std::size_t count) {
    const Fill source = installed.load(std::memory_order_acquire);
    (source != nullptr ? source : standardFill)(bytes, count);
}

RandomSource::Fill RandomSource::install(Fill source) {
    return installed.exchange(source, std::memory_order_acq_rel);
}

}  // namespace quorel
