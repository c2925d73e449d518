#pragma once

// An X server of one test's own: Xvfb on a display number it picks itself (it writes the number to
// a pipe, -displayfd), reachable only through its local socket. Tests that need
// a display start with QUOREL_REQUIRE_X_SERVER(server): it skips with a message when no X server
// could be started, and fails when the harness said one is required (QUOREL_TEST_DISPLAY=required,
// exported by scripts/test.sh).

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/clean_spawn_attributes.h"
#include "test_folder.h"

extern char** environ;

namespace quorel::testing {

inline constexpr const char* kDisplayRequiredVariable = "QUOREL_TEST_DISPLAY";

// Whether the harness said tests that need an X server must not be skipped.
inline bool testDisplayRequired() {
    const char* required = std::getenv(kDisplayRequiredVariable);
    return required != nullptr && std::string(required) == "required";
}

class PrivateXServer {
  public:
    // `geometry`: the screen's width x height x depth.
    explicit PrivateXServer(std::string geometry = "320x240x24") : geometry_(std::move(geometry)) {
        start();
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool started() const { return pid_ > 0 && !display_.empty(); }
    // The DISPLAY value that reaches it (":N").
    const std::string& display() const { return display_; }
    // Why it did not start, and what to do.
    const std::string& error() const { return error_; }

    // Ends the server: every connection to it is lost.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    // The descriptor the server writes its display number to.
    static constexpr int kDisplayFd = 3;

    void start() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            error_ = "could not create a pipe for Xvfb";
            return;
        }
        std::string program = "Xvfb";
        std::string displayFdOption = "-displayfd";
        std::string displayFd = std::to_string(kDisplayFd);
        std::string noListen = "-nolisten";
        std::string tcp = "tcp";
        std::string screenOption = "-screen";
        std::string screen = "0";
        std::string geometry = geometry_;
        std::string noReset = "-noreset";  // the last client leaving does not restart it
        char* argv[] = {program.data(),   displayFdOption.data(),
                        displayFd.data(), noListen.data(),
                        tcp.data(),       screenOption.data(),
                        screen.data(),    geometry.data(),
                        noReset.data(),   nullptr};
        const auto log = folder_ / "xvfb.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kDisplayFd);
        const CleanSpawnAttributes attributes;
        const int spawned =
            ::posix_spawnp(&pid_, program.c_str(), &actions, attributes.get(), argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(pipeFds[0]);
            error_ = "Xvfb could not be started (" + std::string(std::strerror(spawned)) +
                     "); install it with: apt-get install xvfb";
            return;
        }
        // The number arrives, followed by a newline, once the server accepts clients (bounded:
        // a server that does not come up fails the test).
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd fd = {pipeFds[0], POLLIN, 0};
            if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) break;
            char c = 0;
            const ssize_t n = ::read(pipeFds[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        ::close(pipeFds[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            error_ = "Xvfb did not announce a display: " + readFile(log);
            stop();
            return;
        }
        display_ = ":" + number;
    }

    TestFolder folder_;
    pid_t pid_ = -1;
    std::string geometry_;
    std::string display_;
    std::string error_;
};

}  // namespace quorel::testing

#define QUOREL_REQUIRE_X_SERVER(server)                                               \
    do {                                                                              \
        if (!(server).started()) {                                                    \
            if (::quorel::testing::testDisplayRequired()) FAIL() << (server).error(); \
            GTEST_SKIP() << (server).error() << " (set "                              \
                         << ::quorel::testing::kDisplayRequiredVariable               \
                         << "=required to fail instead)";                             \
        }                                                                             \
    } while (false)
