// The keyring item behind the API key, against a real Secret Service (the tests' own
// gnome-keyring, see support/test_keyring.h) and without any.

#include "platform/keychain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scoped_env.h"
#include "support/process_run.h"
#include "support/test_keyring.h"
#include "test_folder.h"

namespace quorel {
namespace {

using testing::PrivateKeyring;
using testing::ScopedEnv;
using testing::TestFolder;
using testing::testItem;

// Every regular file under `folder`, as paths relative to it.
std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
    // Directories are skipped, so an empty directory tree left by the code under test still counts
    // as nothing written.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder));
    }
    return files;
}

// Every no-keyring failure begins with this text and then gives the cause, so the tests match it
// as a prefix with rfind(…, 0) == 0.
constexpr const char* kNoKeyring = "No keyring is running: ";
// A failed read returns exactly this text; write failures only begin with it.
constexpr const char* kLocked = "The keyring is locked and could not be unlocked";

// The steps share one item and run in order, each seeing what the step before left; a nullopt and
// an empty string both remove the key.
TEST(KeychainTest, StoresReplacesAndRemovesTheKeyAsGiven) {
    QUOREL_REQUIRE_TEST_KEYRING();
    Keychain keychain(testItem("round-trip"));
    struct Step {
        const char* name;
        std::optional<std::string> write;
        // What both reads must return after the write; nullopt means no key is stored.
        std::optional<std::string> expected;
    };
    const std::vector<Step> steps = {
        {"remove when nothing is stored", std::nullopt, std::nullopt},
        {"remove by empty text when nothing is stored", "", std::nullopt},
        {"store", "qk_live_0123456789abcdef", "qk_live_0123456789abcdef"},
        {"replace", "second-key", "second-key"},
        {"blanks kept, not trimmed", "  key with spaces\t ", "  key with spaces\t "},
        {"UTF-8 kept byte for byte", "rakt\xC4\x85s-\xF0\x9F\x94\x91",
         "rakt\xC4\x85s-\xF0\x9F\x94\x91"},
        {"long key", std::string(4096, 'k'), std::string(4096, 'k')},
        {"remove by empty text", "", std::nullopt},
        {"store again", "third-key", "third-key"},
        {"remove by absent key", std::nullopt, std::nullopt},
    };
    for (const auto& step : steps) {
        // Removing when nothing is stored is a success too, as the first two steps show.
        EXPECT_EQ(keychain.writeAPIKey(step.write), std::nullopt) << step.name;
        auto read = keychain.readAPIKey();
        // Stops at the first failed read, since value() after an error would mean nothing.
        ASSERT_TRUE(read.ok()) << step.name << ": " << read.error();
        EXPECT_EQ(read.value(), step.expected) << step.name;
        // apiKey() is the plain form of readAPIKey(); both must agree at every step.
        EXPECT_EQ(keychain.apiKey(), step.expected) << step.name;
    }
}

TEST(KeychainTest, ItemsAreKeptApartByServiceAndAccount) {
    QUOREL_REQUIRE_TEST_KEYRING();
    Keychain first(testItem("identity-a"));
    Keychain second(testItem("identity-b"));
    // The two items differ only in the name given to testItem, and writing one must not show in
    // the other.
    ASSERT_TRUE(first.setAPIKey("key a"));
    EXPECT_EQ(second.apiKey(), std::nullopt);
    ASSERT_TRUE(second.setAPIKey("key b"));
    EXPECT_EQ(first.apiKey(), "key a");
    // Removing the first item leaves the second untouched.
    ASSERT_TRUE(first.setAPIKey(std::nullopt));
    EXPECT_EQ(second.apiKey(), "key b");
    EXPECT_TRUE(second.setAPIKey(std::nullopt));
}

TEST(KeychainTest, RefusesAKeyThatIsNotUtf8AndKeepsTheStoredOne) {
    QUOREL_REQUIRE_TEST_KEYRING();
    Keychain keychain(testItem("not-text"));
    ASSERT_TRUE(keychain.setAPIKey("good key"));
    // The refusal comes back as a sentence, and the earlier key stays stored.
    EXPECT_EQ(keychain.writeAPIKey(std::string("bad \xFF\xFE key")),
              "The API key is not valid UTF-8 text");
    EXPECT_EQ(keychain.apiKey(), "good key");
    // Removed at the end so the item is not left in the test keyring.
    EXPECT_TRUE(keychain.setAPIKey(std::nullopt));
}

// No bus at all, or a bus without a Secret Service (a desktop without a keyring): saving fails
// with a sentence saying so, reading finds nothing, and nothing is written anywhere instead.
TEST(KeychainTest, WithoutAKeyringSavingFailsAndNothingIsWritten) {
    QUOREL_REQUIRE_FIRST_SESSION_BUS();
    TestFolder folder;
    const auto home = folder / "home";
    std::filesystem::create_directories(home);
    // HOME and the XDG folders point into the test folder, so any file written instead of the
    // keyring would show up in filesUnder(home) at the end.
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", (home / "runtime").c_str());
    ScopedEnv display("DISPLAY", nullptr);

    // A socket path that nothing creates, so connecting to the bus fails.
    const std::string noBus = "unix:path=" + (folder / "no-bus").string();
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", noBus.c_str());
    Keychain keychain(testItem("no-keyring"));
    // Storing, removing by empty text and removing by nullopt must all fail; a removal does not
    // report success when there is no keyring.
    for (const std::optional<std::string>& key :
         {std::optional<std::string>("secret-key-123"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        const auto failure = keychain.writeAPIKey(key);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->rfind(kNoKeyring, 0), 0u) << *failure;
        // The bus's own connect error follows the prefix.
        EXPECT_NE(failure->find("Could not connect"), std::string::npos) << *failure;
    }
    auto read = keychain.readAPIKey();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind(kNoKeyring, 0), 0u) << read.error();
    EXPECT_EQ(keychain.apiKey(), std::nullopt);
    // setAPIKey reports the same failure as false.
    EXPECT_FALSE(keychain.setAPIKey("secret-key-123"));
    EXPECT_EQ(filesUnder(home), std::vector<std::string>());
}

// A session bus that starts no services, as on a desktop without a keyring; ended with the object.
class BareSessionBus {
  public:
    // Writes a session bus config that listens on the socket in `folder` and allows all traffic,
    // then starts dbus-daemon on it in the foreground, so that the child is the daemon itself.
    explicit BareSessionBus(const TestFolder& folder) : socket_(folder / "bus") {
        testing::writeFile(folder / "bus.conf",
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n \"http://www.freedesktop.org/standards/"
                           "dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                           "<listen>unix:path=" +
                               socket_.string() +
                               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                               "</busconfig>\n");
        const std::string config = "--config-file=" + (folder / "bus.conf").string();
        pid_ = fork();
        if (pid_ == 0) {
            // The child's output goes to /dev/null so the daemon's messages do not mix with the
            // test's.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
                   static_cast<char*>(nullptr));
            // Reached only if exec failed; _exit leaves the forked copy without running the test
            // process's exit handlers or flushing its stdio buffers.
            _exit(127);
        }
        // Up only when fork succeeded and the socket appeared within 10 s; a daemon that never
        // started leaves up_ false after the wait.
        up_ = pid_ > 0 && testing::eventually([&] { return std::filesystem::exists(socket_); },
                                              std::chrono::seconds(10));
    }
    ~BareSessionBus() {
        // A negative pid means fork failed and there is nothing to stop.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Reaps the daemon so no zombie is left behind.
        waitpid(pid_, nullptr, 0);
    }
    // Not copyable, so exactly one object stops the daemon.
    BareSessionBus(const BareSessionBus&) = delete;
    BareSessionBus& operator=(const BareSessionBus&) = delete;

    bool up() const { return up_; }
    std::string address() const { return "unix:path=" + socket_.string(); }

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    bool up_ = false;
};

TEST(KeychainTest, ABusWithoutASecretServiceIsNoKeyring) {
    QUOREL_REQUIRE_FIRST_SESSION_BUS();
    TestFolder folder;
    const BareSessionBus bareBus(folder);
    // A missing dbus-daemon skips the test instead of failing it.
    if (!bareBus.up()) GTEST_SKIP() << "dbus-daemon did not start (is the dbus package installed?)";
    const std::string address = bareBus.address();
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    Keychain keychain(testItem("bus-without-keyring"));
    const auto failure = keychain.writeAPIKey("secret-key-123");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->rfind(kNoKeyring, 0), 0u) << *failure;
    // The failure names the Secret Service bus name that nothing owns on this bus.
    EXPECT_NE(failure->find("org.freedesktop.secrets"), std::string::npos) << *failure;
    EXPECT_EQ(keychain.apiKey(), std::nullopt);
}

// A locked collection that nobody unlocks (no prompt on this bus): writing fails, reading finds
// nothing, and removing fails instead of reporting a key removed that is still there.
TEST(KeychainTest, ALockedKeyringRefusesAndSaysSo) {
    QUOREL_REQUIRE_FIRST_SESSION_BUS();  // its own keyring, never the shared one
    PrivateKeyring keyring;
    if (!keyring.started()) {
        // Fails instead of skipping when the test keyring is required.
        if (testing::testKeyringRequired()) FAIL() << keyring.error();
        GTEST_SKIP() << "no keyring could be started: " << keyring.error();
    }
    Keychain keychain(testItem("locked"));
    // Stored before locking, so the item exists once the collection is locked.
    ASSERT_TRUE(keychain.setAPIKey("stored before locking"));

    // Locks the login collection through the Secret Service's own Lock method.
    const auto locked = testing::runCommand(
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
         "array:objpath:/org/freedesktop/secrets/collection/login"});
    ASSERT_EQ(locked.exitCode, 0) << locked.err;

    auto read = keychain.readAPIKey();
    ASSERT_FALSE(read.ok());
    // The stored key is unreadable, so both reads report nothing rather than the old key.
    EXPECT_EQ(read.error(), kLocked);
    EXPECT_EQ(keychain.apiKey(), std::nullopt);
    // A new key and a removal by empty text are both refused; the removal must not claim to have
    // removed a key that is still stored.
    for (const std::optional<std::string>& key :
         {std::optional<std::string>("new key"), std::optional<std::string>("")}) {
        const auto failure = keychain.writeAPIKey(key);
        ASSERT_TRUE(failure.has_value()) << key.value_or("(absent)");
        EXPECT_EQ(failure->rfind(kLocked, 0), 0u) << *failure;
    }
}

}  // namespace
}  // namespace quorel
