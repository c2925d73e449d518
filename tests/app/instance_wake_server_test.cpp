/*
 * Tests a per-user Unix socket that lets a later launch wake a copy already running.
 * InstanceWakeServer::start binds the socket and runs a callback for each exact wake request line,
 * and destroying the server removes the file. requestWake connects, retrying until its time limit,
 * and returns once the listener hangs up. The Listener, connectTo and sendAndWaitForHangUp helpers
 * act as raw clients to check several things: file mode and cleanup, ignored payloads, silent
 * peers, stale or foreign files, over-long paths, peers of another user, and how the socket path
 * is chosen.
 */
#include "app/instance_wake_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "scoped_env.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::TestFolder;
using Clock = std::chrono::steady_clock;

// Counts the wakes the server reports. The counter is atomic so the test thread can read it while
// a callback increments it.
struct Listener {
    std::atomic<int> wakes{0};
    // Declared after wakes, so it is destroyed first, and no callback can reach a counter that is
    // already gone.
    std::unique_ptr<InstanceWakeServer> server;

    explicit Listener(const std::filesystem::path& socketPath) {
        auto started = InstanceWakeServer::start(socketPath, [this] { ++wakes; });
        // On failure server stays null and only a nonfatal failure is recorded, so every test
        // checks listener.server with ASSERT before going on.
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        server = std::move(started.value());
    }
};

sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most size - 1 bytes, and the zeroed struct keeps the path terminated; a longer
    // path is cut short rather than overflowing.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

int connectTo(const std::filesystem::path& path) {
    const sockaddr_un address = addressOf(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Fails when nothing listens at the path; the socket is closed and -1 is returned, as it is
    // when no socket can be made.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes`, ends the sending side and waits (bounded) until the listener hangs up.
bool sendAndWaitForHangUp(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = connectTo(path);
    if (fd < 0) return false;
    // The 3 s receive limit makes recv fail if the listener never hangs up, so the helper returns
    // false instead of blocking the test.
    timeval limit{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    bool hungUp = false;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, which would end
    // the test process. An empty payload sends 0 bytes, which equals its size, so it also takes
    // this branch.
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        // Ending the writing side tells the listener the payload is complete, so a payload without
        // a line feed cannot keep it waiting for more.
        shutdown(fd, SHUT_WR);
        char byte;
        const ssize_t got = recv(fd, &byte, 1, 0);
        // Counts as a hang-up either on an orderly end of stream or on a reset, which a close with
        // unread data can cause.
        hungUp = got == 0 || (got < 0 && errno == ECONNRESET);
    } else {
        // The listener may hang up before everything is sent.
        hungUp = errno == EPIPE || errno == ECONNRESET;
    }
    close(fd);
    return hungUp;
}

TEST(InstanceWakeServer, DeliversAWakeRequestAndCleansUp) {
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    {
        Listener listener(socketPath);
        ASSERT_TRUE(listener.server);
        struct stat status {};
        ASSERT_EQ(stat(socketPath.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // Only the owner may connect: mode 0600 on a socket file.
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        // The request has been acted upon by the time the listener hangs up.
        EXPECT_TRUE(InstanceWakeServer::requestWake(socketPath, 1s));
        EXPECT_EQ(listener.wakes, 1);
        EXPECT_TRUE(InstanceWakeServer::requestWake(socketPath, 1s));
        EXPECT_EQ(listener.wakes, 2);
    }
    // symlink_status also catches an entry that is left behind but cannot be followed, so the test
    // shows the file itself is gone once the listener is destroyed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath)));
}

TEST(InstanceWakeServer, RequestGivesUpWhenNobodyListens) {
    TestFolder folder;
    const auto started = Clock::now();
    // No socket exists at this path at any time during the call.
    EXPECT_FALSE(InstanceWakeServer::requestWake(folder / "quorel.sock", 200ms));
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, 150ms);  // it kept trying for a copy that is still starting
    // The 2 s bound shows the 200 ms limit ends the retrying.
    EXPECT_LT(waited, 2s);
}

TEST(InstanceWakeServer, ReachesACopyThatStartsListeningLate) {
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    std::unique_ptr<Listener> listener;
    // requestWake keeps retrying while this thread creates the listener 200 ms later, well inside
    // the 2 s limit. The join comes before listener is read because this thread writes it.
    std::thread starter([&] {
        std::this_thread::sleep_for(200ms);
        listener = std::make_unique<Listener>(socketPath);
    });
    const bool delivered = InstanceWakeServer::requestWake(socketPath, 2s);
    starter.join();
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(listener && listener->server);
    EXPECT_EQ(listener->wakes, 1);
}

TEST(InstanceWakeServer, AnythingButTheWakeRequestIsIgnored) {
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    Listener listener(socketPath);
    ASSERT_TRUE(listener.server);
    const std::string request(InstanceWakeServer::kWakeRequest);
    // Each payload is a near miss of the request. They are: nothing, the request without its line
    // feed, another line, a command, the request with a prefix, and 4096 bytes with no line feed.
    // Each one must be answered with a hang-up and no wake.
    const std::vector<std::string> payloads = {
        "",
        request,  // no line feed
        "AI.TARNWICK.QUOREL.REOPEN\n",
        "quit\n",
        "x" + request + "\n",
        std::string(4096, 'a'),
    };
    for (const auto& payload : payloads) {
        // Printing only 40 characters keeps a failure message short for the 4096-byte payload.
        EXPECT_TRUE(sendAndWaitForHangUp(socketPath, payload)) << payload.substr(0, 40);
    }
    EXPECT_EQ(listener.wakes, 0);
    EXPECT_TRUE(sendAndWaitForHangUp(socketPath, request + "\n"));
    EXPECT_EQ(listener.wakes, 1);
}

TEST(InstanceWakeServer, ASilentPeerDoesNotBlockTheNextOne) {
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    Listener listener(socketPath);
    ASSERT_TRUE(listener.server);
    // This peer connects and never sends anything.
    const int silent = connectTo(socketPath);
    ASSERT_GE(silent, 0);
    const auto started = Clock::now();
    EXPECT_TRUE(InstanceWakeServer::requestWake(socketPath, 1s));
    // The bound shows the listener does not hold the next request back much longer than
    // kRequestTimeout for the silent peer.
    EXPECT_LT(Clock::now() - started, InstanceWakeServer::kRequestTimeout + 1s);
    EXPECT_EQ(listener.wakes, 1);
    close(silent);
}

TEST(InstanceWakeServer, ManySilentPeersDoNotDelayAWakeUp) {
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    Listener listener(socketPath);
    ASSERT_TRUE(listener.server);
    std::vector<int> silent;
    // Fifteen silent peers. Served one after another, each waiting kRequestTimeout, they would
    // delay the wake by fifteen times that, far beyond the bound checked below.
    for (int i = 0; i < 15; ++i) {
        silent.push_back(connectTo(socketPath));
        ASSERT_GE(silent.back(), 0);
    }
    std::this_thread::sleep_for(50ms);  // every one accepted
    const auto started = Clock::now();
    EXPECT_TRUE(InstanceWakeServer::requestWake(socketPath, 2s));
    EXPECT_LT(Clock::now() - started, InstanceWakeServer::kRequestTimeout + 200ms)
        << "the wake-up waited for the silent peers";
    EXPECT_EQ(listener.wakes, 1);
    for (const int fd : silent) close(fd);
}

TEST(InstanceWakeServer, WithoutARuntimeFolderTheSocketIsInTheDataFolder) {
    TestFolder data;
    // XDG_RUNTIME_DIR is cleared and XDG_DATA_HOME points to the test folder, so the expected path
    // is <data>/Quorel/quorel.sock.
    testing::ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    testing::ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
    // Not below /tmp, where another user could take the folder's name first.
    EXPECT_EQ(InstanceWakeServer::defaultSocketPath(), data / "Quorel" / "quorel.sock");
}

TEST(InstanceWakeServer, StopsPromptlyWhileAPeerIsSilent) {
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    auto listener = std::make_unique<Listener>(socketPath);
    ASSERT_TRUE(listener->server);
    const int silent = connectTo(socketPath);
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(50ms);  // let the listener start waiting for the peer
    const auto started = Clock::now();
    // Destroying the server while it waits for a silent peer must return within kRequestTimeout,
    // so stopping cuts that wait short.
    listener.reset();
    EXPECT_LT(Clock::now() - started, InstanceWakeServer::kRequestTimeout);
    close(silent);
}

TEST(InstanceWakeServer, ReplacesAStaleSocketButNotALiveOne) {
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    {
        // A socket file whose owner died without removing it.
        const sockaddr_un address = addressOf(socketPath);
        // Binding creates the socket file. Closing without unlinking leaves a file that nobody
        // listens on.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
    }
    // Start succeeds over the stale file.
    Listener first(socketPath);
    ASSERT_TRUE(first.server);

    auto second = InstanceWakeServer::start(socketPath, [] {});
    // A second start on a live socket fails, its error names the path, and the first listener
    // keeps serving.
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find(socketPath.string()), std::string::npos) << second.error();
    EXPECT_TRUE(InstanceWakeServer::requestWake(socketPath, 1s));
    EXPECT_EQ(first.wakes, 1);

    // A regular file in the way is not someone's socket to replace.
    const auto filePath = folder / "file.sock";
    testing::writeFile(filePath, "keep");
    // A regular file is refused and left with its contents.
    EXPECT_FALSE(InstanceWakeServer::start(filePath, [] {}));
    EXPECT_EQ(testing::readFile(filePath), "keep");
}

TEST(InstanceWakeServer, RefusesAPathTooLongForASocket) {
    // The 200-character component makes the path far longer than sun_path. Both calls refuse it
    // rather than cutting it short the way addressOf would.
    const std::filesystem::path longPath = "/tmp/" + std::string(200, 'q') + "/quorel.sock";
    EXPECT_FALSE(InstanceWakeServer::start(longPath, [] {}));
    EXPECT_FALSE(InstanceWakeServer::requestWake(longPath, 10ms));
}

TEST(InstanceWakeServer, IgnoresPeersOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TestFolder folder;
    const auto socketPath = folder / "quorel.sock";
    Listener listener(socketPath);
    ASSERT_TRUE(listener.server);
    // Let anyone reach the socket, so that only the listener's own check stands in the way.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);

    const sockaddr_un address = addressOf(socketPath);
    const std::string request = std::string(InstanceWakeServer::kWakeRequest) + "\n";
    // The child drops to group and user 65534. Its exit code tells which step failed: 3 for the id
    // change, 4 for connect, 5 for send, 6 for recv. 0 means the listener hung up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            _exit(4);
        }
        timeval limit{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        // The listener hangs up at once, possibly before the request is sent.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 5);
        }
        shutdown(fd, SHUT_WR);
        char byte;
        const ssize_t got = recv(fd, &byte, 1, 0);
        _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's request did not reach the listener";
    // The request was well formed and reached the listener, yet it did not wake it, so the refusal
    // comes from the listener's check of the peer's user.
    EXPECT_EQ(listener.wakes, 0);

    // The owner's own request still works after the foreign peer.
    EXPECT_TRUE(InstanceWakeServer::requestWake(socketPath, 1s));
    EXPECT_EQ(listener.wakes, 1);
}

TEST(InstanceWakeServer, SocketPathPrefersTheRuntimeFolder) {
    // When a runtime folder is given, the socket sits directly in it and the second argument plays
    // no part.
    EXPECT_EQ(InstanceWakeServer::socketPathFor(std::filesystem::path("/run/user/7"), "/unused"),
              std::filesystem::path("/run/user/7/quorel.sock"));
}

TEST(InstanceWakeServer, FallbackFolderMustBeOursAndPrivate) {
    TestFolder base;
    // The fallback folder is "quorel-" followed by the effective user id, inside the base folder.
    const auto folder = base / ("quorel-" + std::to_string(geteuid()));

    // Created on first use with mode 0700.
    EXPECT_EQ(InstanceWakeServer::socketPathFor(std::nullopt, base.path()), folder / "quorel.sock");
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Found again as it is.
    EXPECT_EQ(InstanceWakeServer::socketPathFor(std::nullopt, base.path()), folder / "quorel.sock");

    // Others can look into it.
    ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
    // Group bits (0750) and other bits (0701) each make the folder refused. The mode is then set
    // back to 0700.
    EXPECT_EQ(InstanceWakeServer::socketPathFor(std::nullopt, base.path()), std::nullopt);
    ASSERT_EQ(chmod(folder.c_str(), 0701), 0);
    EXPECT_EQ(InstanceWakeServer::socketPathFor(std::nullopt, base.path()), std::nullopt);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);

    // A link to a private folder, or a file, under that name.
    std::filesystem::remove(folder);
    const auto elsewhere = base / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The link is refused even though its target is private, so the name itself must be a real
    // folder.
    std::filesystem::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(InstanceWakeServer::socketPathFor(std::nullopt, base.path()), std::nullopt);
    std::filesystem::remove(folder);
    // A regular file under the folder's name is refused as well.
    testing::writeFile(folder, "");
    EXPECT_EQ(InstanceWakeServer::socketPathFor(std::nullopt, base.path()), std::nullopt);
    std::filesystem::remove(folder);

    // Someone else's folder.
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(InstanceWakeServer::socketPathFor(std::nullopt, base.path()), std::nullopt);
    }
}

}  // namespace
}  // namespace quorel
