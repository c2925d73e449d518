#include "app/instance_wake_server.h"

#include "platform/xdg_directories.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectRetryDelay{25};

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socketPath.native();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

const sockaddr* asSockaddr(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error) + ".";
}

bool peerIsUs(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof(peer) &&
           peer.uid == geteuid();
}

int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// A socket file whose listener has gone away (the copy that made it was killed) refuses
// connections; only such a file is removed so that a new listener can take the name.
bool removeStaleSocket(const sockaddr_un& address) {
    struct stat status {};
    if (lstat(address.sun_path, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return false;
    if (connect(probe.get(), asSockaddr(address), sizeof(address)) == 0) return false;
    if (errno != ECONNREFUSED) return false;
    return unlink(address.sun_path) == 0;
}

// Waits until `fd` is readable or `stop` is signalled; false on time-out, stop or error.
bool waitReadable(int fd, int stop, Clock::time_point deadline) {
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        const int ready = poll(watched, stop >= 0 ? 2 : 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (stop >= 0 && watched[1].revents != 0) return false;
        return true;
    }
}

}  // namespace

std::optional<std::filesystem::path> InstanceWakeServer::defaultSocketPath() {
    if (auto runtime = XdgDirectories::runtimeDir()) return *runtime / kSocketName;
    // Without a runtime folder: the program's own data folder, which no other user can create
    // first (a name in the shared /tmp can be); /tmp only when that path is too long for a
    // socket.
    if (const auto data = XdgDirectories::appDataFolder()) {
        const auto path = *data / kSocketName;
        if (socketAddress(path)) return path;
    }
    return socketPathFor(std::nullopt, "/tmp");
}

std::optional<std::filesystem::path> InstanceWakeServer::socketPathFor(
    const std::optional<std::filesystem::path>& runtimeDir,
    const std::filesystem::path& fallbackBase) {
    if (runtimeDir) return *runtimeDir / kSocketName;

    const uid_t uid = geteuid();
    const std::filesystem::path folder = fallbackBase / ("quorel-" + std::to_string(uid));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Anyone may have created the name first in a shared /tmp: accept only our own private
    // folder, never a link to one.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != uid ||
        (status.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return folder / kSocketName;
}

Expected<std::unique_ptr<InstanceWakeServer>, std::string> InstanceWakeServer::start(
    std::filesystem::path socketPath, std::function<void()> onWake) {
    const auto address = socketAddress(socketPath);
    if (!address) {
        return std::string("The wake-up socket path " + socketPath.string() + " is too long.");
    }
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return failure("Could not create the wake-up socket", errno);

    const std::string where = "Could not listen on " + socketPath.string();
    if (bind(listener.get(), asSockaddr(*address), sizeof(*address)) != 0) {
        const int error = errno;
        if (error != EADDRINUSE || !removeStaleSocket(*address)) return failure(where, error);
        if (bind(listener.get(), asSockaddr(*address), sizeof(*address)) != 0) {
            return failure(where, errno);
        }
    }
    // The folder is private already and every peer is checked; this only narrows who can even
    // connect, so a failure is not fatal.
    (void)chmod(socketPath.c_str(), 0600);

    struct stat status {};
    if (stat(socketPath.c_str(), &status) != 0 || listen(listener.get(), 16) != 0) {
        const int error = errno;
        unlink(socketPath.c_str());
        return failure(where, error);
    }
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop) {
        const int error = errno;
        unlink(socketPath.c_str());
        return failure(where, error);
    }
    return std::unique_ptr<InstanceWakeServer>(
        new InstanceWakeServer(std::move(socketPath), std::move(listener), std::move(stop),
                               status.st_dev, status.st_ino, std::move(onWake)));
}

InstanceWakeServer::InstanceWakeServer(std::filesystem::path socketPath, UniqueFd listener,
                                       UniqueFd stop, dev_t device, ino_t inode,
                                       std::function<void()> onWake)
    : socketPath_(std::move(socketPath)),
      listener_(std::move(listener)),
      stop_(std::move(stop)),
      device_(device),
      inode_(inode),
      onWake_(std::move(onWake)),
      thread_([this] { serve(); }) {}

InstanceWakeServer::~InstanceWakeServer() {
    const std::uint64_t one = 1;
    (void)!write(stop_.get(), &one, sizeof(one));
    thread_.join();
    struct stat status {};
    if (lstat(socketPath_.c_str(), &status) == 0 && status.st_dev == device_ &&
        status.st_ino == inode_) {
        unlink(socketPath_.c_str());
    }
}

void InstanceWakeServer::serve() {
    // Every peer is read at once beside the listener, each with its own deadline, so that silent
    // peers can't hold up a wake-up behind them; past kMaxPeers the oldest is dropped.
    struct Peer {
        UniqueFd fd;
        std::string received;
        Clock::time_point deadline;
    };
    const std::string expected = std::string(kWakeRequest) + '\n';
    std::vector<Peer> peers;
    for (;;) {
        std::vector<pollfd> watched = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        auto wait = Clock::time_point::max();
        for (const Peer& peer : peers) {
            watched.push_back({peer.fd.get(), POLLIN, 0});
            wait = std::min(wait, peer.deadline);
        }
        const int timeout = peers.empty() ? -1 : millisecondsUntil(wait);
        if (poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0) return;

        const auto now = Clock::now();
        std::vector<Peer> kept;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            bool done = false;
            if (watched[i + 2].revents != 0) {
                char buffer[64];
                const std::size_t wanted =
                    std::min(sizeof(buffer), expected.size() - peer.received.size());
                const ssize_t count = recv(peer.fd.get(), buffer, wanted, 0);
                if (count > 0) {
                    peer.received.append(buffer, static_cast<std::size_t>(count));
                    done = peer.received.size() == expected.size();
                } else {
                    done = count == 0 || (errno != EAGAIN && errno != EINTR);
                }
            }
            if (done) {
                if (peer.received == expected) onWake_();
            } else if (peer.deadline > now) {
                kept.push_back(std::move(peer));
            }
        }
        peers = std::move(kept);

        if ((watched[0].revents & POLLIN) == 0) continue;
        UniqueFd connection(
            accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection) {
            if (!peerIsUs(connection.get())) continue;
            if (peers.size() >= kMaxPeers) peers.erase(peers.begin());
            peers.push_back({std::move(connection), {}, Clock::now() + kRequestTimeout});
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The pending connection stays queued; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

bool InstanceWakeServer::requestWake(const std::filesystem::path& socketPath,
                                     std::chrono::milliseconds patience) {
    const auto address = socketAddress(socketPath);
    if (!address) return false;
    const auto deadline = Clock::now() + patience;

    UniqueFd connection;
    for (;;) {
        connection.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!connection) return false;
        if (connect(connection.get(), asSockaddr(*address), sizeof(*address)) == 0) break;
        // No socket yet, nobody listening yet, or the listener's queue is full: a copy that is
        // starting or busy may still answer.
        const int error = errno;
        const bool worthRetrying =
            error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
        if (!worthRetrying || Clock::now() + kConnectRetryDelay > deadline) return false;
        std::this_thread::sleep_for(kConnectRetryDelay);
    }
    // Never hand even a wake-up to a listener of another user.
    if (!peerIsUs(connection.get())) return false;

    const std::string request = std::string(kWakeRequest) + '\n';
    if (send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    shutdown(connection.get(), SHUT_WR);

    // The listener closes the connection once it has acted on the request.
    const auto answerDeadline = std::max(deadline, Clock::now() + 2 * kRequestTimeout);
    char discard[64];
    for (;;) {
        if (!waitReadable(connection.get(), -1, answerDeadline)) return false;
        const ssize_t count = recv(connection.get(), discard, sizeof(discard), 0);
        if (count == 0) return true;
        if (count < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
}

}  // namespace quorel
