#pragma once

// A D-Bus session bus of one test's own: a dbus-daemon on a socket in a test folder, with no
// service activation (nothing starts by itself on it; a missing service fails at once). Tests
// that own well-known names use one each, since ctest runs tests in parallel.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/bus_config.h"
#include "support/clean_spawn_attributes.h"
#include "test_folder.h"

extern char** environ;

namespace quorel::testing {

class PrivateSessionBus {
  public:
    PrivateSessionBus() : socket_(folder_ / "bus"), address_("unix:path=" + socket_.string()) {
        const std::string config =
            writeBusConfig(folder_ / "session-bus.conf", "session", address_);
        std::string program = "dbus-daemon";
        std::string configOption = "--config-file=" + config;
        std::string noFork = "--nofork";
        std::string noPidFile = "--nopidfile";
        char* argv[] = {program.data(), configOption.data(), noFork.data(), noPidFile.data(),
                        nullptr};
        const auto log = folder_ / "dbus.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const CleanSpawnAttributes attributes;
        if (posix_spawnp(&pid_, program.c_str(), &actions, attributes.get(), argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it accepts connections (bounded: a daemon that does not come up fails the
        // test). The socket's file exists from bind(), a moment before listen(): a client that
        // came in between was refused.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !(listening_ = acceptsConnections()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateSessionBus() { stop(); }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool started() const { return pid_ > 0 && listening_; }
    const std::string& address() const { return address_; }
    std::string log() const { return readFile(folder_ / "dbus.log"); }

    // Ends the daemon: every connection to it is lost.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    bool acceptsConnections() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket_.string();
        if (path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    TestFolder folder_;
    std::filesystem::path socket_;
    std::string address_;
    pid_t pid_ = -1;
    bool listening_ = false;
};

}  // namespace quorel::testing
