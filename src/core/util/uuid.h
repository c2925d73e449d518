#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorel {

// A 16-byte UUID and its canonical 8-4-4-4-12 text.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Version 4: random bytes from the process's RandomSource.
    static Uuid random();

    std::string lowerString() const;
    std::string upperString() const;
    bool operator==(const Uuid&) const = default;
};

}  // namespace quorel
