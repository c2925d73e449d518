/*
 * Starts a program with posix_spawn, with standard input read from a file and standard output and
 * error written to "<name>.out" and "<name>.err" in a test folder. Its environment is the
 * overrides followed by every inherited variable whose key none of them replaces. eventually()
 * polls a condition every 20 ms up to a limit, and exitCode() uses it to reap the child without
 * blocking, killing it once the limit passes. The reaped status is kept in status_, which turns
 * running() false, so neither exitCode() nor the destructor reaps the same child twice.
 */
#pragma once

// Runs a built program as a user would, with its output captured in files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/clean_spawn_attributes.h"
#include "test_folder.h"

extern char** environ;

namespace quorel::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto kStartTimeout = 10s;
inline constexpr auto kExitTimeout = 10s;

// The condition is checked before any sleep, so one that already holds returns true at once; false
// means the deadline passed while it still failed.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One run of the executable; killed at the end of the test if it is still running.
class ProcessRun {
  public:
    // Standard input comes from `input` (nothing to read by default).
    ProcessRun(const std::string& binary, const TestFolder& folder,
               const std::vector<std::string>& arguments, const std::string& name,
               const std::vector<std::string>& environmentOverrides,
               const std::filesystem::path& input = "/dev/null")
        : stdout_(folder / (name + ".out")), stderr_(folder / (name + ".err")) {
        std::vector<std::string> environment = environmentOverrides;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // The key keeps its '=', so for "PATH=/bin" it is "PATH=" and an override "PATHEXT=x"
            // does not replace PATH.
            const std::string key = text.substr(0, text.find('=') + 1);
            bool overridden = false;
            for (const auto& override : environmentOverrides) {
                // rfind(key, 0) == 0 is a prefix test: the override "HOME=/tmp" starts with
                // "HOME=" and replaces the inherited HOME.
                overridden = overridden || override.rfind(key, 0) == 0;
            }
            if (!overridden) environment.push_back(text);
        }
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const CleanSpawnAttributes attributes;  // the test process may block or ignore signals

        // The pointers point into the argv and environment strings, which stay alive until the
        // constructor returns, after posix_spawn has used them.
        std::vector<char*> argvPointers, envPointers;
        for (auto& a : argv) argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);
        for (auto& e : environment) envPointers.push_back(e.data());
        envPointers.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), &actions, attributes.get(), argvPointers.data(),
                        envPointers.data()) != 0) {
            // A negative pid makes running(), exitCode() and the destructor treat the run as never
            // started.
            pid_ = -1;
            ADD_FAILURE() << "could not start " << binary;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProcessRun() {
        // After exitCode() has reaped the child, status_ is set and nothing is killed or waited
        // for here.
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ProcessRun(const ProcessRun&) = delete;
    ProcessRun& operator=(const ProcessRun&) = delete;

    pid_t pid() const { return pid_; }
    // Does not reap by itself: it stays true until exitCode() has collected a status.
    bool running() const { return pid_ > 0 && !status_; }
    void signal(int number) const { kill(pid_, number); }

    // The exit code, or absent when it did not exit normally within `limit` (it is then killed).
    std::optional<int> exitCode(std::chrono::milliseconds limit = kExitTimeout) {
        if (pid_ <= 0) return std::nullopt;
        eventually(
            [&] {
                int status = 0;
                // status_ is filled once, from the first successful non-blocking reap; later polls
                // only read it.
                if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            limit);
        // The limit passed: the child is killed and reaped with a blocking wait, and the status is
        // recorded so the destructor does not try again.
        if (!status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = status;
            return std::nullopt;
        }
        // A run ended by a signal has a status but no exit code.
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    // Reads the file at the time of the call, so a running program shows only what it has written
    // so far.
    std::string out() const { return readFile(stdout_); }
    const std::filesystem::path& outFile() const { return stdout_; }
    std::string err() const { return readFile(stderr_); }

  private:
    std::filesystem::path stdout_;
    std::filesystem::path stderr_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace quorel::testing
