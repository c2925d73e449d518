#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// SHA-256 digests as 64 lower-case hexadecimal digits (OpenSSL EVP).
class Sha256 {
  public:
    static std::string hex(std::string_view bytes);
};

}  // namespace quorel
