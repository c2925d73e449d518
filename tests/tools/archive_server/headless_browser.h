#pragma once

// Headless Chromium driven through the DevTools protocol, for tests of the archive server's web
// pages in a real browser. The protocol runs over the browser's descriptors 3 and 4
// (--remote-debugging-pipe: commands in, answers out, each message JSON ended by a NUL byte), so
// no port is opened and no WebSocket client is needed.
//
// Tests that need the browser start with QUOREL_REQUIRE_BROWSER(); it skips with a message when a
// developer runs ctest without Chromium, and fails when the harness said browsers are required
// (QUOREL_TEST_BROWSER=required, exported by scripts/test.sh). QUOREL_CHROMIUM names another
// binary than /usr/bin/chromium.
//
// The browser runs as the tests do in CI: as root (so without its sandbox), without a display,
// on a closed network (so without any of its background connections), with a fresh profile in
// the test's folder, and without audio output: media play on a fake output clock, so playback
// advances as it would on speakers but never reaches the tests' shared sound server.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorel::testing {

inline constexpr const char* kBrowserRequiredVariable = "QUOREL_TEST_BROWSER";

struct BrowserCheck {
    bool available = false;
    bool required = false;
    std::string binary;
    std::string message;  // why it is not available, and what to do
};

BrowserCheck checkBrowser();

class HeadlessBrowser {
  public:
    // Starts the browser with one blank page; the profile, home folder and logs go into `folder`.
    HeadlessBrowser(const std::filesystem::path& folder, const std::string& binary);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    bool started() const { return !session_.empty(); }

    // Sends one protocol command to the page (or to the browser itself) and returns its
    // "result"; a protocol error or a time-out fails the test and gives null.
    nlohmann::json command(const std::string& method,
                           const nlohmann::json& params = nlohmann::json::object(),
                           bool toBrowser = false);

    // Opens `url` in the page and waits until the document that it ends at (after redirects)
    // has loaded.
    void navigate(const std::string& url);

    // The value of a JavaScript expression in the page (JSON-serialisable values only), or null
    // when it threw or the page was between documents. `userGesture` runs it as if the user had
    // clicked.
    nlohmann::json evaluate(const std::string& expression, bool userGesture = false);

    // Evaluates `expression` until it is true, for at most `limit`.
    bool waitFor(const std::string& expression, std::chrono::milliseconds limit);

    // The HTTP status of the current document's response.
    int documentStatus();

    // Every cookie the browser holds, as the protocol lists them.
    nlohmann::json cookies();

    // What the browser wrote to standard error, for failure messages.
    std::string log() const;

  private:
    std::optional<nlohmann::json> send(nlohmann::json message, std::chrono::milliseconds limit);

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int channel_ = -1;  // our end of the browser's descriptors 3 and 4
    std::string pending_;
    int nextId_ = 0;
    std::string session_;
};

}  // namespace quorel::testing

// Skips the test (developer run without Chromium) or fails it (the harness requires a browser).
#define QUOREL_REQUIRE_BROWSER()                                                     \
    do {                                                                             \
        const ::quorel::testing::BrowserCheck quorelBrowserCheck_ =                  \
            ::quorel::testing::checkBrowser();                                       \
        if (!quorelBrowserCheck_.available) {                                        \
            if (quorelBrowserCheck_.required) FAIL() << quorelBrowserCheck_.message; \
            GTEST_SKIP() << quorelBrowserCheck_.message;                             \
        }                                                                            \
    } while (false)
