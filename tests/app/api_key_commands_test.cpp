// The --set-api-key and --check-api-key modes on a key store in memory; the same modes as
// processes against the keyring are in api_key_process_test.cpp.

#include "app/api_key_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/memory_api_key_store.h"

namespace quorel {
namespace {

using testing::MemoryApiKeyStore;

// Only a '\r' directly before the '\n' is dropped. Blanks, a lone '\r' and later lines stay as
// they are, and input that ends without a line end yields what was read.
TEST(ApiKeyCommandsTest, ReadsOneLineWithoutItsLineEnd) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"qk_live_123\n", "qk_live_123"},
        {"qk_live_123\r\n", "qk_live_123"},
        {"qk_live_123", "qk_live_123"},  // the last line without a line end
        {"  spaced key \t\nsecond line\n", "  spaced key \t"},
        {"\n", ""},
        {"", ""},  // end of input counts as an empty line
        {"a\rb\n", "a\rb"},
    };
    for (const auto& [input, expected] : cases) {
        std::istringstream in(input);
        // PrintToString shows the input with its control characters escaped, so a failure names
        // the case.
        EXPECT_EQ(ApiKeyCommands::readLine(in), expected) << ::testing::PrintToString(input);
    }
}

// Each case starts from a fresh store holding `before`. An empty line asks for removal. An
// unreachable store keeps its old value, and the command exits 1.
TEST(ApiKeyCommandsTest, SetStoresOrRemovesAndSaysWhichOnOneLine) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string line;
        bool unreachable;
        int exitCode;
        std::string out;
        std::optional<std::string> after;
    };
    // Exact standard-output lines, including the newline; exactly one of them is printed per case.
    const std::string saved = "API key saved in the keyring\n";
    const std::string removed = "API key removed\n";
    const std::string failed = "Could not save the API key\n";
    // The "kept untrimmed" case shows that set stores the line as given; only readLine decides
    // where the line ends.
    const std::vector<Case> cases = {
        {"store", std::nullopt, "qk_live_123", false, 0, saved, "qk_live_123"},
        {"replace", "old", "new key", false, 0, saved, "new key"},
        {"kept untrimmed", std::nullopt, " key ", false, 0, saved, " key "},
        {"empty line removes", "old", "", false, 0, removed, std::nullopt},
        {"removing nothing succeeds", std::nullopt, "", false, 0, removed, std::nullopt},
        {"no keyring: not saved", "old", "new key", true, 1, failed, "old"},
        {"no keyring: not removed", "old", "", true, 1, failed, "old"},
    };
    for (const auto& c : cases) {
        MemoryApiKeyStore store;
        store.stored = c.before;
        store.unreachable = c.unreachable;
        std::ostringstream out, err;
        EXPECT_EQ(ApiKeyCommands::set(c.line, out, err, store), c.exitCode) << c.name;
        EXPECT_EQ(out.str(), c.out) << c.name;
        // A reachable store leaves standard error empty. An unreachable one gives exactly one
        // line: the "quorel: " prefix, then the store's own message.
        EXPECT_EQ(err.str(), c.unreachable
                                 ? "quorel: " + std::string(MemoryApiKeyStore::kUnreachable) + "\n"
                                 : "")
            << c.name;
        EXPECT_EQ(store.stored, c.after) << c.name;
    }
}

// check returns 0 in every case, including an unreachable store, which reads as "no API key".
TEST(ApiKeyCommandsTest, CheckSaysWhetherAKeyIsStoredAndAlwaysSucceeds) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool unreachable;
        bool overridden;
        std::string out;
        std::string err;
    };
    const std::string note =
        "quorel: QUOREL_API_KEY is set and is used instead of the stored key\n";
    const std::vector<Case> cases = {
        {"stored", "qk_live_123", false, false, "API key present\n", ""},
        {"none", std::nullopt, false, false, "no API key\n", ""},
        {"no keyring", "qk_live_123", true, false, "no API key\n",
         "quorel: " + std::string(MemoryApiKeyStore::kUnreachable) + "\n"},
        {"overridden, stored", "qk_live_123", false, true, "API key present\n", note},
        {"overridden, none", std::nullopt, false, true, "no API key\n", note},
    };
    for (const auto& c : cases) {
        MemoryApiKeyStore store;
        store.stored = c.stored;
        store.unreachable = c.unreachable;
        std::ostringstream out, err;
        // The last argument says whether QUOREL_API_KEY overrides the store. It adds the note on
        // standard error whether or not a key is stored.
        EXPECT_EQ(ApiKeyCommands::check(out, err, store, c.overridden), 0) << c.name;
        EXPECT_EQ(out.str(), c.out) << c.name;
        EXPECT_EQ(err.str(), c.err) << c.name;
        // check must never write to the store.
        EXPECT_EQ(store.writes, 0) << c.name;
    }
}

}  // namespace
}  // namespace quorel
