/*
 * Builds a version 7 UUID from a time and random bytes.
 */
#include "core/recording/uuid_v7.h"

#include "core/util/random_source.h"

namespace quorel {

Uuid UUIDv7::make(Timestamp date) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const auto unixMillis = static_cast<std::uint64_t>(millis < 0 ? 0 : millis);
    Uuid uuid;
    // High byte first: at 1 ms, bytes 0 to 4 are 0 and byte 5 is 1.
    for (int i = 0; i < 6; ++i) {
        uuid.bytes[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(unixMillis >> (8 * (5 - i)));
    }
    RandomSource::fill(uuid.bytes.data() + 6, 10);
    // Done after the random fill, so the version and variant bits stay set.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x70);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

}  // namespace quorel
