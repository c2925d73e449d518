// --set-api-key and --check-api-key run as a user would, against the tests' keyring and without
// any keyring. Every run gets home, data, configuration and runtime folders of its own.

#include <gtest/gtest.h>

#include "app/quorel_run.h"
#include "platform/keychain.h"
#include "scoped_env.h"
#include "support/test_keyring.h"

namespace quorel {
namespace {

using testing::QuorelRun;
using testing::readFile;
using testing::ScopedEnv;
using testing::TestFolder;
using testing::writeFile;

// The same texts the in-memory tests expect, here read from a real process's output.
constexpr const char* kSaved = "API key saved in the keyring\n";
constexpr const char* kRemoved = "API key removed\n";
constexpr const char* kNotSaved = "Could not save the API key\n";
constexpr const char* kPresent = "API key present\n";
constexpr const char* kAbsent = "no API key\n";

// Each test gets its own folder. noOverride gives QUOREL_API_KEY a null value, so the override
// note appears only in the step that passes the variable itself.
class ApiKeyProcessTest : public ::testing::Test {
  protected:
    TestFolder folder;
    std::filesystem::path home = folder / "home";
    ScopedEnv noOverride{"QUOREL_API_KEY", nullptr};
    int runs = 0;

    void SetUp() override {
        std::filesystem::create_directories(home / "runtime");
        // Under the XDG base directory rules, the runtime folder must be owned by the user and
        // closed to everyone else.
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    }

    // Runs quorel with `arguments`, standard input holding `input` (nothing when absent).
    std::unique_ptr<QuorelRun> run(const std::vector<std::string>& arguments,
                                   const std::optional<std::string>& input,
                                   std::vector<std::string> environment = {}) {
        // Numbered names (run1, run2, ...) keep every run's input file and other files apart
        // within the shared folder.
        const std::string name = "run" + std::to_string(++runs);
        // With no input, standard input is /dev/null, which is at end of input from the start; the
        // last step relies on this.
        std::filesystem::path inputFile = "/dev/null";
        if (input) {
            inputFile = folder / (name + ".in");
            writeFile(inputFile, *input);
        }
        // Appended after the caller's variables, so every run gets home-based folders whatever
        // else it passes.
        for (const std::string& variable :
             {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
              "XDG_CONFIG_HOME=" + (home / "config").string(),
              "XDG_CACHE_HOME=" + (home / "cache").string(),
              "XDG_STATE_HOME=" + (home / "state").string(),
              "XDG_RUNTIME_DIR=" + (home / "runtime").string()}) {
            environment.push_back(variable);
        }
        return std::make_unique<QuorelRun>(folder, arguments, name, environment, inputFile);
    }

    // The files under the run's home whose content holds `text`.
    std::vector<std::string> filesHolding(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            if (entry.is_regular_file() && readFile(entry.path()).find(text) != std::string::npos) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }
};

TEST_F(ApiKeyProcessTest, SetAndCheckTheKeyInTheKeyring) {
    QUOREL_REQUIRE_TEST_KEYRING();
    // The program's own item, in the tests' keyring; no other test uses it.
    Keychain keychain;
    // Clears the program's item first, so the first step really starts with no key stored.
    ASSERT_TRUE(keychain.setAPIKey(std::nullopt));
    struct Step {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        std::vector<std::string> environment;
        std::string out;
        std::string err;
        std::optional<std::string> stored;
    };
    const std::string overrideNote =
        "quorel: QUOREL_API_KEY is set and is used instead of the stored key\n";
    // The steps run in order, and each one starts from the keyring state the previous step left.
    // `stored` is read back through Keychain after each run, not through the program.
    const std::vector<Step> steps = {
        {"check, none stored", {"--check-api-key"}, std::nullopt, {}, kAbsent, "", std::nullopt},
        {"remove, none stored", {"--set-api-key"}, "\n", {}, kRemoved, "", std::nullopt},
        {"set", {"--set-api-key"}, "qk_live_process_1\n", {}, kSaved, "", "qk_live_process_1"},
        {"check", {"--check-api-key"}, std::nullopt, {}, kPresent, "", "qk_live_process_1"},
        {"replace: blanks kept, CRLF and later lines not",
         {"--set-api-key"},
         "  qk live 2 \r\nsecond line\n",
         {},
         kSaved,
         "",
         "  qk live 2 "},
        {"a last line without line end",
         {"--set-api-key"},
         "qk_live_3",
         {},
         kSaved,
         "",
         "qk_live_3"},
        {"check with QUOREL_API_KEY set",
         {"--check-api-key"},
         std::nullopt,
         {"QUOREL_API_KEY=qk_env"},
         kPresent,
         overrideNote,
         "qk_live_3"},
        {"empty line removes",
         {"--set-api-key"},
         "\nqk_not_read\n",
         {},
         kRemoved,
         "",
         std::nullopt},
        {"check, removed", {"--check-api-key"}, std::nullopt, {}, kAbsent, "", std::nullopt},
        {"set again", {"--set-api-key"}, "qk_live_4\n", {}, kSaved, "", "qk_live_4"},
        {"end of input removes", {"--set-api-key"}, "", {}, kRemoved, "", std::nullopt},
        {"no input at all removes",
         {"--set-api-key"},
         std::nullopt,
         {},
         kRemoved,
         "",
         std::nullopt},
    };
    // Every step must exit 0, including removals when nothing is stored.
    for (const auto& step : steps) {
        auto quorel = run(step.arguments, step.input, step.environment);
        EXPECT_EQ(quorel->exitCode(), 0) << step.name;
        EXPECT_EQ(quorel->out(), step.out) << step.name;
        EXPECT_EQ(quorel->err(), step.err) << step.name;
        EXPECT_EQ(keychain.apiKey(), step.stored) << step.name;
    }
    // The prefix "qk_live_" covers every key the steps set, so no file under home may hold any of
    // them.
    EXPECT_EQ(filesHolding("qk_live_"), std::vector<std::string>());
}

// No session bus at all: saving fails with exit 1 and says why, checking finds no key, and the
// key is not kept anywhere else.
TEST_F(ApiKeyProcessTest, WithoutAKeyringSetFailsAndNoFileHoldsTheKey) {
    // Points the session bus at a socket path in the test folder that nothing creates. The run's
    // DISPLAY is empty. Together they leave no keyring reachable.
    const std::string noBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder / "no-bus").string();
    // Only the start is fixed; the reason in the parentheses may vary.
    const std::string noKeyring =
        "quorel: No keyring is running: the Secret Service cannot be reached on the D-Bus "
        "session bus (";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        int exitCode;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"set", {"--set-api-key"}, "qk_secret_no_keyring\n", 1, kNotSaved},
        {"remove", {"--set-api-key"}, "\n", 1, kNotSaved},
        {"check", {"--check-api-key"}, std::nullopt, 0, kAbsent},
    };
    for (const auto& c : cases) {
        // The same two variables for every case, added to the home-based folders that run sets.
        auto quorel = run(c.arguments, c.input, {noBus, "DISPLAY="});
        EXPECT_EQ(quorel->exitCode(), c.exitCode) << c.name;
        EXPECT_EQ(quorel->out(), c.out) << c.name;
        const std::string err = quorel->err();
        // rfind with position 0 only matches at the start, so this checks that err begins with the
        // fixed text.
        EXPECT_EQ(err.rfind(noKeyring, 0), 0u) << c.name << ": " << err;
        // Exactly one line on standard error, whatever the reason text holds.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        // The key must not be echoed to standard error either.
        EXPECT_EQ(err.find("qk_secret"), std::string::npos) << c.name;
    }
    // Even when saving fails, the key must not fall back to a file under home.
    EXPECT_EQ(filesHolding("qk_secret_no_keyring"), std::vector<std::string>());
}

}  // namespace
}  // namespace quorel
