#pragma once

// The tests' keyring: gnome-keyring-daemon on a private session bus, started by
// scripts/keyring_sandbox.sh (test.sh starts one around every ctest run and exports its bus as
// DBUS_SESSION_BUS_ADDRESS and QUOREL_TEST_KEYRING_BUS).
//
// Tests that store keys start with QUOREL_REQUIRE_TEST_KEYRING(): it skips with a message when a
// developer runs ctest without the sandbox, and fails when the harness said the keyring is
// required (QUOREL_TEST_KEYRING=required). A test never stores anything unless the session bus is
// the one the sandbox announced, so a developer's own keyring is never touched. Tests running in
// parallel share the keyring: each uses items of its own (testItem), except the one test of the
// program's own item.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/keychain.h"
#include "scoped_env.h"
#include "support/sound_server.h"
#include "test_folder.h"

namespace quorel::testing {

inline constexpr const char* kKeyringRequiredVariable = "QUOREL_TEST_KEYRING";
inline constexpr const char* kKeyringBusVariable = "QUOREL_TEST_KEYRING_BUS";

// An item no other test (or earlier run) uses.
inline Keychain::Item testItem(const std::string& name) {
    return {"ai.tarnwick.quorel.test", name + "-" + std::to_string(::getpid())};
}

struct KeyringCheck {
    bool available = false;
    bool required = false;
    std::string message;  // why it is not available, and what to do
};

// Whether the harness said keyring tests must not be skipped.
inline bool testKeyringRequired() {
    const char* required = std::getenv(kKeyringRequiredVariable);
    return required != nullptr && std::string(required) == "required";
}

// Keychain stays on the session bus the process first reached (GLib's shared connection), so a
// test on a bus of its own (none, a bare one, a PrivateKeyring) must be the first in its process
// to reach one: it starts with QUOREL_REQUIRE_FIRST_SESSION_BUS(). ctest runs every case in a
// process of its own; running the whole program at once skips those cases.
inline bool& sessionBusUsed() {
    static bool used = false;
    return used;
}

inline KeyringCheck checkTestKeyring() {
    KeyringCheck check;
    check.required = testKeyringRequired();
    const std::string howTo =
        " (scripts/keyring_sandbox.sh start DIR && eval \"$(scripts/keyring_sandbox.sh env DIR)\"; "
        "scripts/test.sh does this)";
    const char* bus = std::getenv(kKeyringBusVariable);
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || bus[0] == '\0') {
        check.message = "no test keyring; keyring tests never use your own keyring" + howTo;
        return check;
    }
    if (session == nullptr || std::string(session) != bus) {
        check.message =
            "DBUS_SESSION_BUS_ADDRESS is not the test keyring's bus " + std::string(bus) + howTo;
        return check;
    }
    sessionBusUsed() = true;
    if (auto read = Keychain(testItem("probe")).readAPIKey(); !read) {
        check.message = "the test keyring does not answer: " + read.error() + howTo;
        return check;
    }
    check.available = true;
    return check;
}

// A keyring of one test's own (scripts/keyring_sandbox.sh in a test folder), for tests that
// lock it or stop it. While the object lives, this process and the programs it starts use its bus.
class PrivateKeyring {
  public:
    PrivateKeyring()
        : bus_("unix:path=" + (folder_ / "runtime" / "bus").string()),
          session_("DBUS_SESSION_BUS_ADDRESS", bus_.c_str()) {
        const auto started =
            runCommand({QUOREL_KEYRING_SANDBOX_SCRIPT, "start", folder_.path().string()},
                       std::chrono::seconds(30));
        started_ = started.exitCode == 0;
        error_ = started.err;
    }
    ~PrivateKeyring() {
        runCommand({QUOREL_KEYRING_SANDBOX_SCRIPT, "stop", folder_.path().string()},
                   std::chrono::seconds(30));
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    const std::string& bus() const { return bus_; }

  private:
    TestFolder folder_;
    std::string bus_;
    ScopedEnv session_;
    bool started_ = false;
    std::string error_;
};

}  // namespace quorel::testing

#define QUOREL_REQUIRE_TEST_KEYRING()                                                \
    do {                                                                             \
        const ::quorel::testing::KeyringCheck quorelKeyringCheck_ =                  \
            ::quorel::testing::checkTestKeyring();                                   \
        if (!quorelKeyringCheck_.available) {                                        \
            if (quorelKeyringCheck_.required) FAIL() << quorelKeyringCheck_.message; \
            GTEST_SKIP() << quorelKeyringCheck_.message;                             \
        }                                                                            \
    } while (false)

#define QUOREL_REQUIRE_FIRST_SESSION_BUS()                                                   \
    do {                                                                                     \
        if (::quorel::testing::sessionBusUsed())                                             \
            GTEST_SKIP() << "an earlier case in this process used another session bus; run " \
                            "this case alone (ctest does)";                                  \
        ::quorel::testing::sessionBusUsed() = true;                                          \
    } while (false)
