/*
 * Picks the override when one is set, with empty meaning no key; otherwise asks the store, if
 * there is one.
 */
#include "core/settings/api_key_source.h"

namespace quorel {

std::optional<std::string> ApiKeySource::apiKey() const {
    if (override_) {
        if (override_->empty()) return std::nullopt;
        return override_;
    }
    if (!store_) return std::nullopt;
    return store_->apiKey();
}

}  // namespace quorel
