#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::archive_server {

// The API key that every request must present as "Authorization: Bearer <key>". Only a SHA-256
// digest of the key is kept, and presented keys are compared by digest in constant time, so the
// comparison reveals neither the key's content nor its length. The key itself is never printed.
class AccessKey {
  public:
    enum class Check { missing, refused, accepted };

    // The fewest characters a key may have: with the server's limit on refused keys per address,
    // too many to guess.
    static constexpr std::size_t minimumLength = 8;

    // Leading and trailing white space is dropped; the rest must be `minimumLength` to 4096
    // visible ASCII characters. Throws std::invalid_argument otherwise.
    static AccessKey fromText(std::string_view key);
    // The file's content, as fromText. Throws std::runtime_error if the file can't be read.
    static AccessKey fromFile(const std::filesystem::path& file);

    // `authorization` is the Authorization header's value, or nothing when the header is absent.
    Check check(const std::optional<std::string>& authorization) const;
    // Whether `key` itself (surrounding white space dropped) is the key, e.g. typed into a form.
    bool matches(std::string_view key) const;

  private:
    explicit AccessKey(std::string_view key);
    std::array<unsigned char, 32> digest_{};
};

}  // namespace quorel::archive_server
