#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorel::archive_server {

// SHA-256 digests as 64 lower-case hexadecimal digits. Computed with OpenSSL directly rather than
// through the application's own helper, so the server checks uploads independently of the client.
class ContentDigest {
  public:
    static std::string sha256Hex(std::string_view bytes);
    // A digest's bytes as lower-case hexadecimal digits.
    static std::string hex(const unsigned char* bytes, std::size_t length);
    // 64 hexadecimal digits in either case.
    static bool isSha256Hex(std::string_view text);
};

}  // namespace quorel::archive_server
