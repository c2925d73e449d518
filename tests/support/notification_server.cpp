/*
 * Records notification traffic on its own sd-bus connection. The constructor connects, claims the
 * name, routes calls on kPath to Handlers::method and starts run() on a thread, which processes
 * calls and sends signals the test queued through emit(). The handlers write notifications_,
 * closeCalls_ and open_ under mutex_ and wake changed_, where the wait functions block; the test
 * thread reads copies of that state under the same mutex. Ids come from nextID_, starting at 1,
 * unless a Notify replaces an id still open.
 */
#include "support/notification_server.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorel::testing {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Reads the Notify actions array. sd_bus_message_read_strv returns a heap array of heap strings,
// and each one is freed here after it is copied.
std::vector<std::string> readStrings(sd_bus_message* message) {
    std::vector<std::string> strings;
    char** list = nullptr;
    if (sd_bus_message_read_strv(message, &list) < 0) return strings;
    for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
        strings.emplace_back(*entry);
        std::free(*entry);
    }
    std::free(list);
    return strings;
}

// A variant holding a basic value, as text.
std::string readVariant(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    // Any failure yields "?", and so does a variant whose type the switch does not list.
    if (sd_bus_message_peek_type(message, &type, &contents) < 0 || contents == nullptr) return "?";
    if (sd_bus_message_enter_container(message, 'v', contents) < 0) return "?";
    std::string text = "?";
    switch (contents[0]) {
        case 's': {
            const char* value = nullptr;
            if (sd_bus_message_read_basic(message, 's', &value) >= 0) text = value;
            break;
        }
        case 'y': {
            std::uint8_t value = 0;
            if (sd_bus_message_read_basic(message, 'y', &value) >= 0) text = std::to_string(value);
            break;
        }
        case 'b': {
            int value = 0;
            if (sd_bus_message_read_basic(message, 'b', &value) >= 0)
                text = value ? "true" : "false";
            break;
        }
        case 'i': {
            std::int32_t value = 0;
            if (sd_bus_message_read_basic(message, 'i', &value) >= 0) text = std::to_string(value);
            break;
        }
        default:
            // Skipping the contents leaves the message positioned to exit the variant and read the
            // next hint.
            sd_bus_message_skip(message, contents);
    }
    sd_bus_message_exit_container(message);
    return text;
}

}  // namespace

struct RecordingNotificationServer::Handlers {
    static int method(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<RecordingNotificationServer*>(userdata);
        // Returning 0 at the end leaves any other call unhandled by this object; returning 1 marks
        // a call as answered.
        if (sd_bus_message_is_method_call(message, kInterface, "Notify"))
            return notify(self, message);
        if (sd_bus_message_is_method_call(message, kInterface, "CloseNotification")) {
            std::uint32_t id = 0;
            if (sd_bus_message_read(message, "u", &id) < 0) return -EINVAL;
            bool wasOpen = false;
            {
                std::lock_guard lock(self->mutex_);
                self->closeCalls_.push_back(id);
                wasOpen = self->open_.erase(id) > 0;
            }
            self->changed_.notify_all();
            // The reply goes out before the signal. The signal is sent only for an id that was
            // open, with reason 3 (closed by call). Closing an unknown or already closed id is
            // still recorded in closeCalls_.
            const int replied = sd_bus_reply_method_return(message, nullptr);
            if (wasOpen)
                sd_bus_emit_signal(self->bus_, kPath, kInterface, "NotificationClosed", "uu", id,
                                   std::uint32_t{3});
            return replied < 0 ? replied : 1;
        }
        if (sd_bus_message_is_method_call(message, kInterface, "GetCapabilities")) {
            // The capability list has no fixed length, so the reply is built by hand as an array
            // of strings. Each step runs only if the earlier ones succeeded, and the message is
            // unreferenced on every path.
            sd_bus_message* reply = nullptr;
            int result = sd_bus_message_new_method_return(message, &reply);
            if (result >= 0) result = sd_bus_message_open_container(reply, 'a', "s");
            for (const auto& capability : self->capabilities_) {
                if (result >= 0) result = sd_bus_message_append(reply, "s", capability.c_str());
            }
            if (result >= 0) result = sd_bus_message_close_container(reply);
            if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return result < 0 ? result : 1;
        }
        if (sd_bus_message_is_method_call(message, kInterface, "GetServerInformation")) {
            const int result = sd_bus_reply_method_return(
                message, "ssss", "Quorel test notification server", "Quorel", "1.0", "1.2");
            return result < 0 ? result : 1;
        }
        return 0;
    }

    static int notify(RecordingNotificationServer* self, sd_bus_message* message) {
        Notification call;
        const char* appName = nullptr;
        const char* appIcon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        // The string pointers point into the message, so they are copied into the Notification
        // before any further reads.
        if (sd_bus_message_read(message, "susss", &appName, &call.replacesID, &appIcon, &summary,
                                &body) < 0)
            return -EINVAL;
        call.appName = appName;
        call.appIcon = appIcon;
        call.summary = summary;
        call.body = body;
        call.actions = readStrings(message);
        if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return -EINVAL;
        // Each entry is a key and a variant; the loop ends when enter_container returns 0 because
        // no entry is left.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(message, "s", &key) < 0) return -EINVAL;
            call.hints[key] = readVariant(message);
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        if (sd_bus_message_read(message, "i", &call.expireTimeout) < 0) return -EINVAL;
        {
            // For example, with ids 1 and 2 open and nextID_ at 3, replacesID 2 is answered with
            // 2, while replacesID 7 is answered with 3, which is then opened. Either way the call
            // is appended, so replacements count toward waitForNotifications.
            std::lock_guard lock(self->mutex_);
            // Replacing a notification that is still shown keeps its id; otherwise a new one.
            if (call.replacesID != 0 && self->open_.count(call.replacesID) > 0) {
                call.id = call.replacesID;
            } else {
                call.id = self->nextID_++;
                self->open_.insert(call.id);
            }
            self->notifications_.push_back(call);
        }
        self->changed_.notify_all();
        const int result = sd_bus_reply_method_return(message, "u", call.id);
        return result < 0 ? result : 1;
    }
};

RecordingNotificationServer::RecordingNotificationServer(const std::string& busAddress,
                                                         std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
    // Each step runs only if every earlier one succeeded; the first negative errno ends the chain.
    int result = sd_bus_new(&bus_);
    if (result >= 0) result = sd_bus_set_address(bus_, busAddress.c_str());
    if (result >= 0) result = sd_bus_set_bus_client(bus_, 1);
    if (result >= 0) result = sd_bus_start(bus_);
    if (result >= 0) result = sd_bus_request_name(bus_, kName, 0);
    if (result >= 0) result = sd_bus_add_object(bus_, nullptr, kPath, Handlers::method, this);
    if (result < 0) {
        // On failure error_ holds the errno text, bus_ is released and set to null, and no thread
        // starts, so started() is false and the destructor has nothing to join or close.
        error_ = std::string("notification server: ") + std::strerror(-result);
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

RecordingNotificationServer::~RecordingNotificationServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_, where run() checks it at the top of each loop, so the thread ends
        // within about one 20 ms wait.
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

void RecordingNotificationServer::run() {
    for (;;) {
        std::deque<std::function<void()>> signals;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // The queued signals run after the lock is released, because the signal queued by
            // close() takes mutex_ itself.
            signals.swap(signals_);
        }
        for (auto& signal : signals) signal();
        int processed = 0;
        // Drains every pending message before replies and signals are flushed and the thread waits
        // again.
        while ((processed = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (processed < 0) return;  // the bus is gone
        sd_bus_flush(bus_);
        // Short waits: signals asked for by the test go out soon after.
        sd_bus_wait(bus_, 20'000);
    }
}

// Only queues the signal; sd_bus_emit_signal then runs on the server thread, so the bus is driven
// from a single thread while serving.
void RecordingNotificationServer::emit(std::function<void()> signal) {
    std::lock_guard lock(mutex_);
    signals_.push_back(std::move(signal));
}

void RecordingNotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) {
    // actionKey is captured by copy, so the caller's string need not outlive the call.
    emit([this, id, actionKey] {
        sd_bus_emit_signal(bus_, kPath, kInterface, "ActionInvoked", "us", id, actionKey.c_str());
    });
}

void RecordingNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
    // open_ loses the id only when the thread runs this, so open() can still list it just after
    // close() returns; changed_ is not notified.
    emit([this, id, reason] {
        {
            std::lock_guard lock(mutex_);
            open_.erase(id);
        }
        sd_bus_emit_signal(bus_, kPath, kInterface, "NotificationClosed", "uu", id, reason);
    });
}

std::vector<RecordingNotificationServer::Notification> RecordingNotificationServer::notifications()
    const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::vector<std::uint32_t> RecordingNotificationServer::closeCalls() const {
    std::lock_guard lock(mutex_);
    return closeCalls_;
}

std::set<std::uint32_t> RecordingNotificationServer::open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool RecordingNotificationServer::waitForNotifications(std::size_t count,
                                                       std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Returns true at once when the count has already been reached; changed_ is woken by Notify
    // and CloseNotification handling.
    return changed_.wait_for(lock, limit, [&] { return notifications_.size() >= count; });
}

bool RecordingNotificationServer::waitForCloseCalls(std::size_t count,
                                                    std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closeCalls_.size() >= count; });
}

}  // namespace quorel::testing
