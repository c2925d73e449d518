#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorel::archive_server {

// A request body being received straight into a hidden file (0600) in the store, with its size
// and SHA-256 taken as the bytes arrive, so that an upload never has to be held in memory. The
// file is removed when the object goes, unless keepAs() moved it into place. Failures throw
// StorageError.
class IncomingBody {
  public:
    // Creates the file in `folder`, which must exist.
    explicit IncomingBody(const std::filesystem::path& folder);
    ~IncomingBody();
    IncomingBody(const IncomingBody&) = delete;
    IncomingBody& operator=(const IncomingBody&) = delete;

    void append(std::string_view bytes);
    std::uint64_t size() const { return size_; }
    // The SHA-256 of everything appended, as 64 lower-case hexadecimal digits; no append after.
    const std::string& sha256Hex();
    // Flushes the file to disk and renames it to `target`, on the same file system. The caller
    // flushes the target's folder.
    void keepAs(const std::filesystem::path& target);

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    void* digest_ = nullptr;  // the running SHA-256 (an OpenSSL EVP_MD_CTX)
    std::string sha256_;
    bool kept_ = false;
};

}  // namespace quorel::archive_server
