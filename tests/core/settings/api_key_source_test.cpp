#include "core/settings/api_key_source.h"

#include <gtest/gtest.h>

#include "support/memory_api_key_store.h"

namespace quorel {
namespace {

using testing::MemoryApiKeyStore;

TEST(ApiKeySourceTest, TheOverrideComesBeforeTheStore) {
    struct Case {
        const char* name;
        std::optional<std::string> override;
        std::optional<std::string> stored;
        bool unreachable;
        std::optional<std::string> expected;
        bool storeAsked;
    };
    const std::vector<Case> cases = {
        {"no override: the stored key", std::nullopt, "stored key", false, "stored key", true},
        {"no override, nothing stored", std::nullopt, std::nullopt, false, std::nullopt, true},
        {"no override, store unreachable", std::nullopt, "stored key", true, std::nullopt, true},
        {"override wins", "env key", "stored key", false, "env key", false},
        {"override kept as given", " env key \t", std::nullopt, false, " env key \t", false},
        {"empty override: no key at all", "", "stored key", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<MemoryApiKeyStore>();
        store->stored = c.stored;
        store->unreachable = c.unreachable;
        const ApiKeySource source(c.override, store);
        EXPECT_EQ(source.apiKey(), c.expected) << c.name;
        EXPECT_EQ(store->reads > 0, c.storeAsked) << c.name;
        EXPECT_EQ(source.overridden(), c.override.has_value()) << c.name;
    }
}

TEST(ApiKeySourceTest, AKeySavedLaterIsSeenOnTheNextRead) {
    auto store = std::make_shared<MemoryApiKeyStore>();
    const ApiKeySource source(std::nullopt, store);
    EXPECT_EQ(source.apiKey(), std::nullopt);
    ASSERT_TRUE(store->setAPIKey("new key"));
    EXPECT_EQ(source.apiKey(), "new key");
    ASSERT_TRUE(store->setAPIKey(std::string()));
    EXPECT_EQ(source.apiKey(), std::nullopt);
}

}  // namespace
}  // namespace quorel
