/*
 * Makes random version-4 UUIDs and prints any UUID as 36-character hexadecimal text.
 */
#include "core/util/uuid.h"

#include "core/util/random_source.h"

namespace quorel {
namespace {

std::string canonical(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 groups: 32 digits and 4 dashes.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

Uuid Uuid::random() {
    Uuid uuid;
    RandomSource::fill(uuid.bytes.data(), uuid.bytes.size());
    // Byte 6 gets 4 as its high nibble, the version, and byte 8 gets 10 as its top two bits, the
    // variant.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string Uuid::lowerString() const {
    return canonical(bytes, "0123456789abcdef");
}
std::string Uuid::upperString() const {
    return canonical(bytes, "0123456789ABCDEF");
}

}  // namespace quorel
