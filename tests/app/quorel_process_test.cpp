// Runs the built quorel executable as a user would, each time with data and runtime folders of
// its own.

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

#include "test_folder.h"

extern char** environ;

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TestFolder;
using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = 10s;
constexpr auto kExitTimeout = 10s;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One run of the executable; killed at the end of the test if it is still running.
class Quorel {
public:
    Quorel(const TestFolder& folder, const std::vector<std::string>& arguments,
           const std::string& name, const std::vector<std::string>& environmentOverrides)
        : stdout_(folder / (name + ".out")), stderr_(folder / (name + ".err")) {
        std::vector<std::string> environment = environmentOverrides;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string key = text.substr(0, text.find('=') + 1);
            bool overridden = false;
            for (const auto& override : environmentOverrides) {
                overridden = overridden || override.rfind(key, 0) == 0;
            }
            if (!overridden) environment.push_back(text);
        }
        std::vector<std::string> argv = {QUOREL_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The test process may run with signals blocked or ignored; the child starts clean.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argvPointers, envPointers;
        for (auto& a : argv) argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);
        for (auto& e : environment) envPointers.push_back(e.data());
        envPointers.push_back(nullptr);
        if (posix_spawn(&pid_, QUOREL_BINARY, &actions, &attributes, argvPointers.data(),
                        envPointers.data()) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "could not start " << QUOREL_BINARY;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Quorel() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Quorel(const Quorel&) = delete;
    Quorel& operator=(const Quorel&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }
    void signal(int number) const { kill(pid_, number); }

    // The exit code, or absent when it did not exit normally within `limit` (it is then killed).
    std::optional<int> exitCode(std::chrono::milliseconds limit = kExitTimeout) {
        if (pid_ <= 0) return std::nullopt;
        eventually(
            [&] {
                int status = 0;
                if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            limit);
        if (!status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = status;
            return std::nullopt;
        }
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    std::string out() const { return readFile(stdout_); }
    std::string err() const { return readFile(stderr_); }

private:
    std::filesystem::path stdout_;
    std::filesystem::path stderr_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class QuorelProcessTest : public ::testing::Test {
protected:
    TestFolder folder;
    std::filesystem::path dataHome = folder / "data";
    std::filesystem::path runtimeDir = folder / "runtime";
    int runs = 0;

    void SetUp() override {
        std::filesystem::create_directories(dataHome);
        std::filesystem::create_directories(runtimeDir);
        std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
    }

    std::unique_ptr<Quorel> start(const std::vector<std::string>& arguments = {}) {
        return std::make_unique<Quorel>(
            folder, arguments, "run" + std::to_string(++runs),
            std::vector<std::string>{"XDG_DATA_HOME=" + dataHome.string(),
                                     "XDG_RUNTIME_DIR=" + runtimeDir.string()});
    }

    std::filesystem::path appFolder() const { return dataHome / "Quorel"; }
    std::filesystem::path lockFile() const { return appFolder() / ".quorel.lock"; }
    std::filesystem::path socketFile() const { return runtimeDir / "quorel.sock"; }
    std::string log() const { return readFile(appFolder() / "Logs" / "quorel.log"); }

    std::size_t logCount(const std::string& text) const {
        const std::string content = log();
        std::size_t count = 0;
        for (auto at = content.find(text); at != std::string::npos;
             at = content.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    // Starts the application and waits until it is up and holds the lock.
    std::unique_ptr<Quorel> startApplication() {
        const std::size_t before = logCount("[INFO] [lifecycle] Quorel started");
        auto app = start();
        const std::string pidLine = std::to_string(app->pid()) + "\n";
        EXPECT_TRUE(eventually(
            [&] {
                return logCount("[INFO] [lifecycle] Quorel started") > before &&
                       readFile(lockFile()) == pidLine;
            },
            kStartTimeout))
            << "log:\n" << log() << "stderr:\n" << app->err();
        return app;
    }

    void terminate(Quorel& app, int signal) {
        const std::size_t before = logCount("[INFO] [lifecycle] Quorel terminated cleanly");
        app.signal(signal);
        EXPECT_EQ(app.exitCode(), 0) << app.err();
        EXPECT_EQ(app.out(), "");
        EXPECT_EQ(logCount("[INFO] [lifecycle] Quorel terminated cleanly"), before + 1) << log();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketFile())));
    }
};

TEST_F(QuorelProcessTest, ModesNotBuiltYetSayHowOnOneLine) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--list-mics"}, "--list-mics"},
        {{"--probe-meetings"}, "--probe-meetings"},
        {{"--probe", "--mic", "usb"}, "--probe"},
        {{"--snapshot", "out"}, "--snapshot"},
        {{"--voice-test", "a.wav"}, "--voice-test"},
        {{"--set-api-key"}, "--set-api-key"},
        {{"--check-api-key"}, "--check-api-key"},
        {{"--download-model", "turbo"}, "--download-model"},
        {{"--download-model", "small"}, "--download-model"},
        {{"--trial-report"}, "--trial-report"},
        {{"--archive-synth", "--root", "r"}, "--archive-synth"},
        {{"--selftest", "3"}, "--selftest"},
    };
    for (const auto& [arguments, option] : cases) {
        auto run = start(arguments);
        EXPECT_EQ(run->exitCode(), 1) << option;
        EXPECT_EQ(run->out(), "") << option;
        EXPECT_EQ(run->err(), "quorel: " + option + " is not available yet in this build\n");
    }
    // A command-line mode never takes the application's lock.
    EXPECT_FALSE(std::filesystem::exists(lockFile()));
}

TEST_F(QuorelProcessTest, DownloadModelWithoutAKnownNamePrintsUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--download-model"},
        {"--download-model", "Turbo"},
        {"--download-model", "large"},
        {"--download-model", ""},
    };
    for (const auto& arguments : cases) {
        auto run = start(arguments);
        EXPECT_EQ(run->exitCode(), 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run->out(), "usage: Quorel --download-model turbo|small\n");
        EXPECT_EQ(run->err(), "");
    }
}

TEST_F(QuorelProcessTest, SecondStartWakesTheFirstAndLeaves) {
    auto first = startApplication();
    EXPECT_TRUE(std::filesystem::is_socket(socketFile()));

    auto second = start();
    const auto started = Clock::now();
    EXPECT_EQ(second->exitCode(), 0) << second->err();
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(second->out(), "");
    EXPECT_EQ(second->err(), "");
    EXPECT_TRUE(eventually(
        [&] { return logCount("[INFO] [app] reopen requested by a second instance") == 1; }, 5s))
        << log();
    // Still the only owner, still running.
    EXPECT_EQ(readFile(lockFile()), std::to_string(first->pid()) + "\n");
    EXPECT_EQ(logCount("Quorel started"), 1u);
    EXPECT_TRUE(first->running());

    terminate(*first, SIGTERM);
}

TEST_F(QuorelProcessTest, InterruptEndsTheApplicationCleanly) {
    auto app = startApplication();
    terminate(*app, SIGINT);
    // The lock went with it: the next start runs.
    auto next = startApplication();
    terminate(*next, SIGTERM);
}

TEST_F(QuorelProcessTest, StartsAfterACopyThatWasKilled) {
    auto killed = startApplication();
    killed->signal(SIGKILL);
    EXPECT_EQ(killed->exitCode(), std::nullopt);
    ASSERT_TRUE(std::filesystem::is_socket(socketFile()));  // left behind

    auto app = startApplication();
    auto second = start();
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(eventually(
        [&] { return logCount("reopen requested by a second instance") == 1; }, 5s))
        << log();
    terminate(*app, SIGTERM);
}

TEST_F(QuorelProcessTest, StartsWithoutAUsableLockFile) {
    std::filesystem::create_directories(lockFile());  // a folder where the file should be
    auto app = start();
    EXPECT_TRUE(eventually([&] { return logCount("Quorel started") == 1; }, kStartTimeout))
        << app->err();
    terminate(*app, SIGTERM);
}

}  // namespace
}  // namespace quorel
