#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

namespace quorel::testing {

// A stand-in for systemd-logind on a test's bus: it owns "org.freedesktop.login1", answers
// Manager.Inhibit with the write end of a pipe whose read end it keeps (as logind does with its
// FIFOs), so it sees when the client closes its lock, and emits Manager.PrepareForSleep when told.
// Serves on its own thread.
class FakeLogind {
  public:
    struct Inhibitor {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
        bool open = false;  // the client still holds its end
    };

    // Connects to the bus at `address`; ready() tells whether it owns the name.
    explicit FakeLogind(const std::string& address);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool ready() const { return ready_; }
    // Every lock handed out so far, in order.
    std::vector<Inhibitor> inhibitors() const;
    // The locks of kind `what` still held.
    std::vector<Inhibitor> held(const std::string& what) const;
    // Emits PrepareForSleep(starting) from the fake's thread.
    void prepareForSleep(bool starting);

    // For the method table.
    int inhibit(const std::string& what, const std::string& who, const std::string& why,
                const std::string& mode, int& clientEnd);

  private:
    struct Lock {
        Inhibitor inhibitor;
        int ownEnd;
    };
    void run();

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    mutable std::mutex mutex_;
    std::vector<Lock> locks_;
    std::deque<bool> signals_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace quorel::testing
