#pragma once

#include <optional>
#include <string>

#include "core/util/expected.h"

namespace quorel {

// Where the archive API key is kept between runs: the platform's secure credential store
// (Keychain). The key is the exact text the user gave, never trimmed, and never goes to a plain
// file or the log. Implementations may be called from any thread.
class ApiKeyStore {
  public:
    virtual ~ApiKeyStore() = default;

    // The stored key; absent when none is stored. The error is a complete sentence saying why the
    // store could not be read (none running, locked), for diagnostics only: a reader that cannot
    // reach the store behaves as if no key were stored.
    virtual Expected<std::optional<std::string>, std::string> readAPIKey() = 0;

    // Stores `key`, replacing the stored one; an absent or empty key removes the stored key,
    // which succeeds also when none was stored. Nothing on success, otherwise a complete sentence
    // saying why it failed; the stored key is then whatever the store left.
    virtual std::optional<std::string> writeAPIKey(const std::optional<std::string>& key) = 0;

    // readAPIKey() without the reason: absent also when the store cannot be read.
    std::optional<std::string> apiKey() {
        auto read = readAPIKey();
        return read ? std::move(read.value()) : std::nullopt;
    }
    // writeAPIKey() as a success flag.
    bool setAPIKey(const std::optional<std::string>& key) { return !writeAPIKey(key).has_value(); }
};

}  // namespace quorel
