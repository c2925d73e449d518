#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/settings/api_key_store.h"

namespace quorel {

// The one place the program reads the archive API key from: an override, given once when the
// source is made (the environment variable QUOREL_API_KEY, for command-line runs and tests),
// before the key store. An override that is set but empty means "no key": it never falls back
// to the store, so a run can be told to have no key whatever the store holds.
class ApiKeySource {
  public:
    static constexpr const char* kOverrideVariable = "QUOREL_API_KEY";

    ApiKeySource(std::optional<std::string> override, std::shared_ptr<ApiKeyStore> store)
        : override_(std::move(override)), store_(std::move(store)) {}

    // The override when one was given (absent when it is empty), otherwise the stored key.
    // Asks the store on every call, so a key saved meanwhile is seen.
    std::optional<std::string> apiKey() const;

    bool overridden() const { return override_.has_value(); }

  private:
    std::optional<std::string> override_;
    std::shared_ptr<ApiKeyStore> store_;
};

}  // namespace quorel
