/*
 * Supplies the program's API key sources: a new keyring store on each call, and the override
 * variable as read at that moment, combined into an ApiKeySource.
 */
#include "app/program_api_key.h"

#include <cstdlib>

#include "platform/keychain.h"

namespace quorel {

std::shared_ptr<ApiKeyStore> ProgramApiKey::store() {
    return std::make_shared<Keychain>();
}

std::optional<std::string> ProgramApiKey::environmentOverride() {
    if (const char* value = std::getenv(ApiKeySource::kOverrideVariable)) return value;
    return std::nullopt;
}

ApiKeySource ProgramApiKey::source() {
    return ApiKeySource(environmentOverride(), store());
}

}  // namespace quorel
