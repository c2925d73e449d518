#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/settings/api_key_source.h"
#include "core/settings/api_key_store.h"

namespace quorel {

// The program's API key: the keyring (Keychain) as its store, and QUOREL_API_KEY from the
// environment before it. Everything that needs the key gets it from here.
class ProgramApiKey {
  public:
    static std::shared_ptr<ApiKeyStore> store();
    // QUOREL_API_KEY as it is now; absent when the variable is not set.
    static std::optional<std::string> environmentOverride();
    // The override read now, then the keyring on every call.
    static ApiKeySource source();
};

}  // namespace quorel
