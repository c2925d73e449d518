/*
 * Plays logind on a test bus. The constructor connects as a bus client, registers the Manager
 * table with this object as userdata, claims org.freedesktop.login1 and only then starts the
 * serving thread. Inhibit calls arrive on that thread through onInhibit, which asks inhibit() for
 * a pipe whose read end stays in locks_. The test thread reads locks_ and queues PrepareForSleep
 * signals, both under mutex_, and run() sends the queued signals between rounds of bus processing.
 */
#include "support/fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>

namespace quorel::testing {
namespace {

constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

int onInhibit(sd_bus_message* call, void* self, sd_bus_error* error) {
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    int result = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (result < 0) return result;
    int clientEnd = -1;
    // On failure inhibit() leaves clientEnd at -1, and the negative errno becomes the D-Bus error
    // reply.
    result = static_cast<FakeLogind*>(self)->inhibit(what, who, why, mode, clientEnd);
    if (result < 0) return sd_bus_error_set_errno(error, result);
    // The reply carries a copy of the descriptor; only the client keeps the write end.
    result = sd_bus_reply_method_return(call, "h", clientEnd);
    // Closed once the reply is queued, so from then on the pipe stays open only while the client
    // holds its copy.
    close(clientEnd);
    return result;
}

const sd_bus_vtable kManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeLogind::FakeLogind(const std::string& address) {
    // Any failed step returns with ready_ false and no thread started, so the destructor finds
    // thread_ not joinable.
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
        return;
    }
    if (sd_bus_add_object_vtable(bus_, nullptr, kPath, kManager, kManagerTable, this) < 0) return;
    if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
    ready_ = true;
    thread_ = std::thread([this] { run(); });
}

FakeLogind::~FakeLogind() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& lock : locks_) close(lock.ownEnd);
    sd_bus_flush_close_unref(bus_);
}

int FakeLogind::inhibit(const std::string& what, const std::string& who, const std::string& why,
                        const std::string& mode, int& clientEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0) return -errno;
    std::lock_guard lock(mutex_);
    locks_.push_back({{what, who, why, mode, true}, ends[0]});
    clientEnd = ends[1];
    return 0;
}

std::vector<FakeLogind::Inhibitor> FakeLogind::inhibitors() const {
    std::lock_guard lock(mutex_);
    std::vector<Inhibitor> result;
    for (const auto& held : locks_) {
        Inhibitor inhibitor = held.inhibitor;
        // The read end of a pipe reports a hang-up once no write end is left anywhere.
        pollfd poll_{held.ownEnd, POLLIN, 0};
        // The poll has a zero timeout. While the client's write end is still open, nothing is
        // ready and poll returns 0. Once that end is closed, POLLHUP marks the lock as released.
        inhibitor.open = poll(&poll_, 1, 0) == 0 || (poll_.revents & POLLHUP) == 0;
        result.push_back(inhibitor);
    }
    return result;
}

std::vector<FakeLogind::Inhibitor> FakeLogind::held(const std::string& what) const {
    std::vector<Inhibitor> result;
    for (const auto& inhibitor : inhibitors()) {
        if (inhibitor.what == what && inhibitor.open) result.push_back(inhibitor);
    }
    return result;
}

void FakeLogind::prepareForSleep(bool starting) {
    std::lock_guard lock(mutex_);
    signals_.push_back(starting);
}

void FakeLogind::run() {
    while (!stopping_) {
        std::deque<bool> signals;
        {
            std::lock_guard lock(mutex_);
            signals.swap(signals_);
        }
        for (const bool starting : signals) {
            sd_bus_emit_signal(bus_, kPath, kManager, "PrepareForSleep", "b", starting ? 1 : 0);
        }
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0) return;
        if (processed > 0) continue;
        // Waits at most 20 ms, so queued signals and stopping_ are noticed within about that long.
        sd_bus_wait(bus_, 20'000);
    }
}

}  // namespace quorel::testing
