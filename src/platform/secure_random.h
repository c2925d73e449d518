#pragma once

#include <cstddef>
#include <cstdint>

namespace quorel {

// Bytes from the kernel's cryptographically secure source (getrandom). The program installs
// fill() as the core's RandomSource at start-up.
class SecureRandom {
  public:
    static void fill(std::uint8_t* bytes, std::size_t count);
};

}  // namespace quorel
