#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quorel {

// SHA-256 digests as 64 lower-case hexadecimal digits (OpenSSL EVP): of bytes at hand, or of bytes
// added piece by piece to a Sha256 object as they go by.
class Sha256 {
  public:
    static std::string hex(std::string_view bytes);

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // Forgets what was added.
    void restart();
    void add(std::string_view bytes);
    // The digest of everything added since the start or restart(); then starts again.
    std::string finishHex();

  private:
    ::evp_md_ctx_st* context_;
};

}  // namespace quorel
