/*
 * Runs a system-bus connection to logind on an sd_event loop with its own thread, and lets any
 * thread hand work to that thread. open() fails unless logind's name already has an owner. post()
 * queues work under the mutex and signals an eventfd; onWake() then runs the queue in order on the
 * loop's thread. The destructor stops and joins the thread before it frees the bus and the loop.
 */
#include "platform/logind_connection.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>

namespace quorel {
namespace {

// Calls to logind are answered at once; a connection that takes longer is treated as broken.
constexpr std::uint64_t kMethodTimeoutUsec = 5'000'000;

std::string errnoText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

}  // namespace

// Returns null with `failure` set; each early return releases whatever was made before it.
std::unique_ptr<LogindConnection> LogindConnection::open(std::string& failure) {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_system(&bus);
    if (result < 0) {
        failure = "no system bus: " + errnoText(result);
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, kMethodTimeoutUsec);
    // Asking the bus for the name's owner never starts a service: logind counts only when it runs.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    result =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", kService);
    if (result < 0) {
        failure = std::string("no logind on the system bus: ") +
                  (error.message ? error.message : errnoText(result).c_str());
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    sd_bus_message_unref(reply);

    sd_event* event = nullptr;
    result = sd_event_new(&event);
    // The eventfd is made only once the loop exists; it is nonblocking, so onWake's read never
    // waits.
    const int wakeFd = result < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (result < 0 || wakeFd < 0 || sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0) {
        failure = "could not set up the logind event loop";
        if (wakeFd >= 0) close(wakeFd);
        sd_event_unref(event);
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    std::unique_ptr<LogindConnection> connection(new LogindConnection(bus, event, wakeFd));
    if (sd_event_add_io(event, &connection->wakeSource_, wakeFd, EPOLLIN, &LogindConnection::onWake,
                        connection.get()) < 0) {
        // The destructor frees the bus, loop and eventfd; stop() does nothing there, because no
        // thread was started.
        failure = "could not set up the logind event loop";
        return nullptr;
    }
    // The loop runs until the exit work queued by stop() ends it.
    connection->thread_ = std::thread([event] {
        pthread_setname_np(pthread_self(), "Quorel logind");
        sd_event_loop(event);
    });
    return connection;
}

LogindConnection::LogindConnection(sd_bus* bus, sd_event* event, int wakeFd)
    : bus_(bus), event_(event), wakeFd_(wakeFd) {}

LogindConnection::~LogindConnection() {
    stop();
    // Work that never ran is dropped here, while the bus it may refer to still exists.
    posted_.clear();
    sd_event_source_unref(wakeSource_);
    sd_bus_detach_event(bus_);
    sd_bus_flush_close_unref(bus_);
    sd_event_unref(event_);
    close(wakeFd_);
}

void LogindConnection::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        posted_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void LogindConnection::stop() {
    if (!thread_.joinable()) return;
    // The exit is queued before stopped_ is set, because post() drops work after that.
    post([this] { sd_event_exit(event_, 0); });
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    thread_.join();
}

int LogindConnection::onWake(sd_event_source*, int fd, unsigned, void* self) {
    std::uint64_t count = 0;
    // One read returns the whole counter and resets it, so several posts may end in one wake that
    // runs them all.
    [[maybe_unused]] const ssize_t read_ = read(fd, &count, sizeof count);
    static_cast<LogindConnection*>(self)->runPosted();
    return 0;
}

void LogindConnection::runPosted() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return;
            // The work runs outside the lock, so it may call post() itself; anything it queues
            // runs in this same loop.
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        work();
    }
}

}  // namespace quorel
