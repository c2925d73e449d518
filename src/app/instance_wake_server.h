#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/util/expected.h"
#include "core/util/unique_fd.h"

namespace quorel {

// The running copy's ear for a second start: a local stream socket on which another process of
// the same user asks it to show itself. A peer can do nothing else through it: the only request
// understood is kWakeRequest followed by a line feed, from a peer with our own uid; anything else
// is dropped without an answer.
class InstanceWakeServer {
  public:
    static constexpr std::string_view kWakeRequest = "ai.tarnwick.quorel.reopen";
    static constexpr std::string_view kSocketName = "quorel.sock";
    // A peer that connects and then stays silent is dropped after this long. Peers are read side
    // by side, at most kMaxPeers at once (past that the oldest is dropped), so silent ones don't
    // delay a wake-up.
    static constexpr std::chrono::milliseconds kRequestTimeout{500};
    static constexpr std::size_t kMaxPeers = 64;

    // $XDG_RUNTIME_DIR/quorel.sock; without a runtime folder the same name in the program's data
    // folder ($XDG_DATA_HOME/Quorel, which no other user can create first), or in our private
    // folder below /tmp when that path is too long for a socket.
    static std::optional<std::filesystem::path> defaultSocketPath();
    // With a runtime folder: that folder + kSocketName. Without one: "quorel-<uid>" in
    // `fallbackBase`, created with mode 0700, + kSocketName; absent when that folder cannot be
    // created or is not a real folder owned by us that only we can open.
    static std::optional<std::filesystem::path> socketPathFor(
        const std::optional<std::filesystem::path>& runtimeDir,
        const std::filesystem::path& fallbackBase);

    // Listens on `socketPath` and calls `onWake` on the server's own thread for every accepted
    // wake-up. A stale socket file left by a copy that died is replaced; a socket someone still
    // listens on is not. The error is a complete sentence.
    static Expected<std::unique_ptr<InstanceWakeServer>, std::string> start(
        std::filesystem::path socketPath, std::function<void()> onWake);

    // Sends the wake-up to the copy listening on `socketPath`. While nobody listens yet (a copy
    // that is still starting), tries again until `patience` has passed. True once the listener
    // has read the request and closed the connection.
    static bool requestWake(const std::filesystem::path& socketPath,
                            std::chrono::milliseconds patience);

    // Stops listening and removes the socket file, unless it has been replaced by another.
    ~InstanceWakeServer();
    InstanceWakeServer(const InstanceWakeServer&) = delete;
    InstanceWakeServer& operator=(const InstanceWakeServer&) = delete;

    const std::filesystem::path& socketPath() const { return socketPath_; }

  private:
    InstanceWakeServer(std::filesystem::path socketPath, UniqueFd listener, UniqueFd stop,
                       dev_t device, ino_t inode, std::function<void()> onWake);

    void serve();

    std::filesystem::path socketPath_;
    UniqueFd listener_;
    UniqueFd stop_;
    dev_t device_;
    ino_t inode_;
    std::function<void()> onWake_;
    std::thread thread_;
};

}  // namespace quorel
