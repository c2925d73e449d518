/*
 * Takes and releases one logind inhibitor lock over the connection's bus. hold() sends an
 * asynchronous Inhibit call and keeps its slot in request_. Reply::handle routes logind's answer
 * to answered(), which duplicates the returned descriptor into fd_ if the lock is still wanted.
 * release() and the destructor close fd_. The destructor also unrefs the pending call's slot,
 * which cancels the call.
 */
#include "platform/logind_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "platform/logind_connection.h"

namespace quorel {

struct LogindInhibitor::Reply {
    static int handle(sd_bus_message* reply, void* self, sd_bus_error*) {
        static_cast<LogindInhibitor*>(self)->answered(reply);
        return 0;
    }
};

LogindInhibitor::LogindInhibitor(LogindConnection& connection, std::string what, std::string mode,
                                 AppLogger& logger)
    : connection_(connection), what_(std::move(what)), mode_(std::move(mode)), logger_(logger) {}

LogindInhibitor::~LogindInhibitor() {
    sd_bus_slot_unref(request_);
    closeLock();
}

void LogindInhibitor::hold(const std::string& why) {
    wanted_ = true;
    // While a lock is held or a call is in flight, nothing more is sent, so repeated hold() calls
    // never stack up requests.
    if (fd_ >= 0 || request_) return;
    const int result = sd_bus_call_method_async(
        connection_.bus(), &request_, LogindConnection::kService, LogindConnection::kPath,
        LogindConnection::kManager, "Inhibit", &LogindInhibitor::Reply::handle, this, "ssss",
        what_.c_str(), kWho, why.c_str(), mode_.c_str());
    if (result < 0) {
        request_ = nullptr;
        logger_.warn("power", "Could not take the logind " + what_ +
                                  " inhibitor: " + std::strerror(-result));
    }
}

void LogindInhibitor::release() {
    wanted_ = false;
    closeLock();
}

void LogindInhibitor::answered(sd_bus_message* reply) {
    // Clearing the slot first lets the next hold() ask again, whether this answer grants or
    // refuses.
    request_ = sd_bus_slot_unref(request_);
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        logger_.warn("power", "Could not take the logind " + what_ +
                                  " inhibitor: " + (error->message ? error->message : error->name));
        return;
    }
    int fd = -1;
    const int result = sd_bus_message_read(reply, "h", &fd);
    // The reply owns its descriptor; the lock needs one of its own.
    const int own = result < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        logger_.warn("power", "Could not take the logind " + what_ +
                                  " inhibitor: the answer carried no lock");
        return;
    }
    // A release() that came while the call was in flight left wanted_ false. The duplicate is then
    // closed at once, so logind drops the lock again.
    if (wanted_) {
        fd_ = own;
    } else {
        close(own);
    }
}

void LogindInhibitor::closeLock() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
}

}  // namespace quorel
