#pragma once

// A notification server for tests: owns org.freedesktop.Notifications on a bus the test names
// (a PrivateSessionBus), records every Notify and CloseNotification call, answers
// GetCapabilities with the capabilities it was given and GetServerInformation, and emits
// ActionInvoked and NotificationClosed when the test says so. It serves on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

namespace quorel::testing {

class RecordingNotificationServer {
  public:
    // One Notify call and the id it was answered with.
    struct Notification {
        std::string appName;
        std::uint32_t replacesID = 0;
        std::string appIcon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;  // key, label, key, label, …
        // Each hint's value as text: strings as they are, numbers in decimal, booleans as
        // "true"/"false".
        std::map<std::string, std::string> hints;
        std::int32_t expireTimeout = 0;
        std::uint32_t id = 0;
    };

    RecordingNotificationServer(const std::string& busAddress,
                                std::vector<std::string> capabilities);
    ~RecordingNotificationServer();
    RecordingNotificationServer(const RecordingNotificationServer&) = delete;
    RecordingNotificationServer& operator=(const RecordingNotificationServer&) = delete;

    // Connected and owning the name; otherwise error() says why.
    bool started() const { return thread_.joinable(); }
    const std::string& error() const { return error_; }

    std::vector<Notification> notifications() const;
    std::vector<std::uint32_t> closeCalls() const;
    // The notifications shown now (posted and neither closed nor replaced by a new id).
    std::set<std::uint32_t> open() const;

    // Wait at most `limit` until `count` calls came; true when they did.
    bool waitForNotifications(std::size_t count, std::chrono::milliseconds limit) const;
    bool waitForCloseCalls(std::size_t count, std::chrono::milliseconds limit) const;

    // The user pressed a button (or, with "default", clicked the notification).
    void invokeAction(std::uint32_t id, const std::string& actionKey);
    // The notification went away (reason: 1 expired, 2 dismissed, 3 closed by call, 4 other).
    void close(std::uint32_t id, std::uint32_t reason);

  private:
    struct Handlers;
    void run();
    void emit(std::function<void()> signal);

    std::vector<std::string> capabilities_;
    sd_bus* bus_ = nullptr;
    std::string error_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Notification> notifications_;
    std::vector<std::uint32_t> closeCalls_;
    std::set<std::uint32_t> open_;
    std::uint32_t nextID_ = 1;
    std::deque<std::function<void()>> signals_;  // run on the server's thread
    bool stopping_ = false;

    std::thread thread_;
};

}  // namespace quorel::testing
