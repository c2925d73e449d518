#pragma once

// An ApiKeyStore in memory for tests of what uses the key, with a switch that makes it fail as a
// keyring that cannot be reached does.

#include <optional>
#include <string>

#include "core/settings/api_key_store.h"

namespace quorel::testing {

class MemoryApiKeyStore : public ApiKeyStore {
  public:
    static constexpr const char* kUnreachable = "No keyring is running (test)";

    std::optional<std::string> stored;
    bool unreachable = false;  // every call fails with kUnreachable, `stored` stays as it is
    int reads = 0;
    int writes = 0;

    Expected<std::optional<std::string>, std::string> readAPIKey() override {
        ++reads;
        if (unreachable) return Unexpected{std::string(kUnreachable)};
        return stored;
    }
    std::optional<std::string> writeAPIKey(const std::optional<std::string>& key) override {
        ++writes;
        if (unreachable) return std::string(kUnreachable);
        stored = key && !key->empty() ? key : std::nullopt;
        return std::nullopt;
    }
};

}  // namespace quorel::testing
