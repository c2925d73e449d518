#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sd_bus;
struct sd_event;
struct sd_event_source;

namespace quorel {

// One connection to systemd-logind on the system D-Bus, served by a thread of its own ("Quorel
// logind") that runs the connection's event loop. The bus is not thread-safe: everything that
// touches it runs on that thread, handed over with post().
class LogindConnection {
  public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kManager = "org.freedesktop.login1.Manager";

    // Null when there is no system bus or no logind on it; `failure` then says which.
    static std::unique_ptr<LogindConnection> open(std::string& failure);
    // Stops the thread (work not run yet is dropped), then closes the connection.
    ~LogindConnection();
    LogindConnection(const LogindConnection&) = delete;
    LogindConnection& operator=(const LogindConnection&) = delete;

    // Runs `work` on the connection's thread, in posting order. Thread-safe; after stop() the
    // work is dropped.
    void post(std::function<void()> work);
    // Ends the thread and waits for it; afterwards nothing runs on it. A second call does nothing.
    void stop();

    // For the connection's thread (or after stop()).
    sd_bus* bus() const { return bus_; }
    sd_event* event() const { return event_; }

  private:
    LogindConnection(sd_bus* bus, sd_event* event, int wakeFd);
    static int onWake(sd_event_source* source, int fd, unsigned events, void* self);
    void runPosted();

    sd_bus* bus_;
    sd_event* event_;
    int wakeFd_;
    sd_event_source* wakeSource_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace quorel
