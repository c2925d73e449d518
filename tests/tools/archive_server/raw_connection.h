#pragma once

// A plain TCP connection to a loopback server for tests that must send exactly the bytes they
// mean (header fields the HTTP client would not send, a body sent slowly, or never) and watch
// when the server answers or closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorel::testing {

class RawConnection {
  public:
    // Connects to 127.0.0.1:port, from `from` (another loopback address, such as 127.0.0.2, to
    // stand for another client); check connected().
    explicit RawConnection(int port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 &&
            ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends all of `bytes`; false once the server has closed or reset the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // What arrives until the server closes the connection, or until `limit` passes. `closed`
    // tells which.
    std::string readUntilClosed(std::chrono::milliseconds limit, bool* closed = nullptr) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool ended = false;
        while (!ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd watch{fd_, POLLIN, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended = true;  // the end of the stream, or a reset
            } else {
                received.append(buffer, static_cast<std::size_t>(got));
            }
        }
        if (closed) *closed = ended;
        return received;
    }

    // Whether the server has closed the connection by now (without waiting).
    bool closedByServer() {
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, 0) <= 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace quorel::testing
