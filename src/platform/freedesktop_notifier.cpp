/*
 * Shows desktop notifications over the session D-Bus from one worker thread, which alone owns the
 * bus connection and the shown_ map. Public calls only queue closures under mutex_ and write to
 * wakeFd_; run() executes those closures, processes incoming bus signals, reaps finished sound
 * players and polls both descriptors. Each Notify reply maps our identifier to a server id in
 * shown_, and the ActionInvoked and NotificationClosed signals are matched back through that map
 * into responses posted to the owner's thread. queued_ and finished_ count closures so that
 * drain() can wait for its own.
 */
#include "platform/freedesktop_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/log/app_logger.h"
#include "core/notification/notification_category.h"

namespace quorel {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kLogCategory = "app";

// The urgency levels and close reasons of the desktop notifications protocol.
constexpr std::uint8_t kUrgencyLow = 0;
constexpr std::uint8_t kUrgencyNormal = 1;
constexpr std::uint8_t kUrgencyCritical = 2;
constexpr std::uint32_t kClosedExpired = 1;
constexpr std::uint32_t kClosedDismissed = 2;
constexpr std::uint32_t kClosedByCall = 3;

// Finished players are collected at least this often, and the thread looks at its queue.
constexpr int kLoopPollMs = 500;

// The switch covers every enumerator; the final return applies only to a value outside them.
std::uint8_t urgencyLevel(NotificationRequest::Urgency urgency) {
    switch (urgency) {
        case NotificationRequest::Urgency::low:
            return kUrgencyLow;
        case NotificationRequest::Urgency::normal:
            return kUrgencyNormal;
        case NotificationRequest::Urgency::critical:
            return kUrgencyCritical;
    }
    return kUrgencyNormal;
}

NotificationResponse::CloseReason closeReason(std::uint32_t reason) {
    switch (reason) {
        case kClosedExpired:
            return NotificationResponse::CloseReason::expired;
        case kClosedDismissed:
            return NotificationResponse::CloseReason::dismissed;
        case kClosedByCall:
            return NotificationResponse::CloseReason::withdrawn;
        default:
            return NotificationResponse::CloseReason::other;
    }
}

// An errno-style result as text.
std::string errorText(int result) {
    // Takes both negative sd-bus results and positive errno values, so -ENOENT and ENOENT give the
    // same text.
    return std::strerror(result < 0 ? -result : result);
}

std::string callErrorText(const sd_bus_error& error, int result) {
    // The bus error's message is preferred, then its name, and the numeric result only when
    // neither is set.
    if (error.message != nullptr) return error.message;
    if (error.name != nullptr) return error.name;
    return errorText(result);
}

// Owns a message reference.
struct MessageRef {
    // Unref of a null message does nothing, so a call that failed before a reply leaves nothing to
    // clean.
    sd_bus_message* message = nullptr;
    ~MessageRef() { sd_bus_message_unref(message); }
};

// Owns an error.
struct ErrorRef {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorRef() { sd_bus_error_free(&error); }
};

}  // namespace

struct FreedesktopNotifier::Signals {
    // Called from sd_bus_process in run(), on the worker thread, so it touches shown_ without the
    // mutex. The entry is not removed here; only a close, a withdrawal or a server change removes
    // it.
    static int actionInvoked(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FreedesktopNotifier*>(userdata);
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(message, "us", &id, &action) < 0) return 0;
        // The match is not limited to our own notifications, so ids of other programs'
        // notifications arrive too, and identifierOf filters them out.
        const auto identifier = self->identifierOf(id);
        if (!identifier) return 0;  // another program's notification
        const Shown& shown = self->shown_.at(*identifier);
        NotificationResponse response;
        response.kind = NotificationResponse::Kind::action;
        response.identifier = *identifier;
        response.categoryID = shown.categoryID;
        response.openURL = shown.openURL;
        response.actionID = action;
        self->deliver(std::move(response));
        return 0;
    }

    static int notificationClosed(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FreedesktopNotifier*>(userdata);
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return 0;
        const auto identifier = self->identifierOf(id);
        if (!identifier) return 0;
        // Copied rather than referenced, because the entry is erased on the next line before the
        // response is built.
        const Shown shown = self->shown_.at(*identifier);
        self->shown_.erase(*identifier);
        NotificationResponse response;
        response.kind = NotificationResponse::Kind::closed;
        response.identifier = *identifier;
        response.categoryID = shown.categoryID;
        response.openURL = shown.openURL;
        response.closeReason = closeReason(reason);
        self->deliver(std::move(response));
        return 0;
    }

    // The notification server started, ended or was replaced: its ids and capabilities are no
    // longer the ones we know.
    static int ownerChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<FreedesktopNotifier*>(userdata)->serverChanged();
        return 0;
    }
};

FreedesktopNotifier::FreedesktopNotifier(OwnerThread& owner)
    : FreedesktopNotifier(owner, Config{}) {}

FreedesktopNotifier::FreedesktopNotifier(OwnerThread& owner, Config config)
    : owner_(owner),
      config_(std::move(config)),
      log_(config_.log != nullptr ? *config_.log : AppLogger::shared()),
      player_(config_.soundPlayer) {
    // Created before the thread starts, because run() polls it at once. It is non-blocking, so the
    // read after poll returns immediately when no wake was written.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the mutex before the wake, so run() sees it on its next pass. Work queued
// before this still runs first, and disconnect() then happens on the worker thread.
FreedesktopNotifier::~FreedesktopNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
}

void FreedesktopNotifier::post(const std::string& title, const std::optional<std::string>& body,
                               Tone tone) {
    show(NotificationRequest::notice(title, body, tone));
}

void FreedesktopNotifier::show(const NotificationRequest& request) {
    // request is captured by value, so the caller's object may go away before the worker runs the
    // closure.
    enqueue([this, request] { showNow(request); });
}

void FreedesktopNotifier::withdraw(const std::string& identifier) {
    enqueue([this, identifier] { withdrawNow(identifier); });
}

void FreedesktopNotifier::setResponseHandler(ResponseHandler handler) {
    *handler_ = std::move(handler);
}

bool FreedesktopNotifier::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Only work queued before this call is waited for, because target is read under the lock and
    // later enqueues do not raise it. Returns false when the limit passes first.
    const std::uint64_t target = queued_;
    return done_.wait_for(lock, limit, [&] { return finished_ >= target; });
}

// Only &, < and >, the characters that begin entities or tags, are replaced; quotes stay as they
// are.
std::string FreedesktopNotifier::escapeMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

void FreedesktopNotifier::enqueue(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        ++queued_;
    }
    // The eventfd counter adds up repeated writes, so several enqueues before the worker wakes
    // cost it one read.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void FreedesktopNotifier::run() {
    for (;;) {
        std::deque<std::function<void()>> work;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            // The whole queue is taken in one swap, so the closures run without the mutex held and
            // enqueue on other threads never waits behind a bus call.
            work.swap(queue_);
            stopping = stopping_;
        }
        for (auto& item : work) {
            item();
            // finished_ is raised after each item rather than once per batch, so drain() can
            // return as soon as its own items are done.
            std::lock_guard lock(mutex_);
            ++finished_;
            done_.notify_all();
        }
        if (stopping) break;

        // Everything the bus has for us: signals, and anything read while waiting for replies.
        while (bus_ != nullptr) {
            // Each call handles at most one message; the loop continues until one reports nothing
            // more (0) or the bus fails.
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) {
                lost(processed);
                break;
            }
            if (processed == 0) break;
        }
        player_.reap();

        // fds[1] stays -1 without a bus, and then only the eventfd is polled.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = kLoopPollMs;
        if (bus_ != nullptr) {
            fds[1].fd = sd_bus_get_fd(bus_);
            const int events = sd_bus_get_events(bus_);
            fds[1].events = static_cast<short>(events > 0 ? events : 0);
            std::uint64_t until = 0;
            // sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC time in microseconds. The wait
            // is rounded up to whole milliseconds and capped at kLoopPollMs, so a deadline 1500 us
            // ahead gives 2 ms.
            if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const std::uint64_t nowUsec =
                    static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
                const std::uint64_t waitMs = until > nowUsec ? (until - nowUsec + 999) / 1000 : 0;
                timeout = static_cast<int>(std::min<std::uint64_t>(waitMs, kLoopPollMs));
            }
        }
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        std::uint64_t wakes = 0;
        // Resets the eventfd counter; with no wake pending the read fails with EAGAIN, which is
        // harmless here.
        [[maybe_unused]] const auto read = ::read(wakeFd_, &wakes, sizeof wakes);
    }
    disconnect();
}

std::uint64_t FreedesktopNotifier::callTimeoutUsec() const {
    // A zero or negative configured timeout is raised to 1 ms; the result is in microseconds, so
    // 250 ms gives 250000.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(config_.callTimeout.count(), 1)) *
           1000;
}

bool FreedesktopNotifier::ensureBus() {
    // A failed connect is tried again on every later show, because bus_ stays null.
    return bus_ != nullptr || connect();
}

bool FreedesktopNotifier::connect() {
    sd_bus* bus = nullptr;
    int result = 0;
    // A configured address gets a client connection set up step by step; otherwise the user's
    // session bus is opened.
    if (config_.busAddress) {
        result = sd_bus_new(&bus);
        if (result >= 0) result = sd_bus_set_address(bus, config_.busAddress->c_str());
        if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
        if (result >= 0) result = sd_bus_set_method_call_timeout(bus, callTimeoutUsec());
        if (result >= 0) result = sd_bus_start(bus);
    } else {
        result = sd_bus_open_user(&bus);
        if (result >= 0) result = sd_bus_set_method_call_timeout(bus, callTimeoutUsec());
    }
    // The signals of the notification server, for every program's notifications: ours are told
    // apart by their ids. Registering them also proves that the bus answers.
    if (result >= 0)
        result = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "ActionInvoked",
                                     Signals::actionInvoked, this);
    if (result >= 0)
        result = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "NotificationClosed",
                                     Signals::notificationClosed, this);
    if (result >= 0)
        result = sd_bus_add_match(bus, nullptr,
                                  "type='signal',sender='org.freedesktop.DBus',"
                                  "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                                  "member='NameOwnerChanged',arg0='org.freedesktop.Notifications'",
                                  Signals::ownerChanged, this);
    // bus is still null here when sd_bus_new or sd_bus_open_user failed, and
    // sd_bus_flush_close_unref accepts null.
    if (result < 0) {
        sd_bus_flush_close_unref(bus);
        reportProblem("Notifications unavailable: no session bus (" + errorText(result) + ")");
        return false;
    }
    bus_ = bus;
    return true;
}

void FreedesktopNotifier::disconnect() {
    if (bus_ == nullptr) return;
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    // Server ids from the dropped connection mean nothing to the next one, so shown_ and the
    // capabilities are forgotten.
    serverChanged();
}

void FreedesktopNotifier::lost(int error) {
    disconnect();
    reportProblem("Notifications unavailable: the session bus connection was lost (" +
                  errorText(error) + ")");
}

void FreedesktopNotifier::reportProblem(const std::string& text) {
    // Only the first problem after a success is logged; notify() clears the flag when a
    // notification gets through, so a lasting failure does not fill the log.
    if (problemLogged_) return;
    problemLogged_ = true;
    log_.warn(kLogCategory, text);
}

void FreedesktopNotifier::serverChanged() {
    capabilities_.reset();
    shown_.clear();
}

const std::set<std::string>* FreedesktopNotifier::capabilities() {
    // Asked once per connection or server change. A failed call is not cached and returns null, so
    // the next notify asks again.
    if (capabilities_) return &*capabilities_;
    ErrorRef error;
    MessageRef reply;
    const int result = sd_bus_call_method(bus_, kService, kPath, kInterface, "GetCapabilities",
                                          &error.error, &reply.message, nullptr);
    if (result < 0) return nullptr;
    char** list = nullptr;
    if (sd_bus_message_read_strv(reply.message, &list) < 0) return nullptr;
    std::set<std::string> names;
    // sd_bus_message_read_strv hands over an allocated array of allocated strings; each one is
    // freed after it is copied into the set.
    for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
        names.insert(*entry);
        std::free(*entry);
    }
    std::free(list);
    capabilities_ = std::move(names);
    return &*capabilities_;
}

void FreedesktopNotifier::showNow(const NotificationRequest& request) {
    const bool shown = ensureBus() && notify(request);
    // Reads capabilities_, which notify() has just filled. When the notification failed, or the
    // server lacks "sound", the tone plays locally instead.
    const bool serverPlays = shown && capabilities_ && capabilities_->count("sound") > 0;
    if (request.tone && !serverPlays) player_.play(*request.tone);
}

bool FreedesktopNotifier::notify(const NotificationRequest& request) {
    // Unknown capabilities (an old or odd server): the body is sent as it is.
    const std::set<std::string>* known = capabilities();
    const bool markup = known != nullptr && known->count("body-markup") > 0;
    const std::string body =
        markup ? escapeMarkup(request.body.value_or("")) : request.body.value_or("");
    const auto previous = shown_.find(request.identifier);
    // Passing the server id of a still-shown notification with the same identifier updates it in
    // place; 0 asks for a new one.
    const std::uint32_t replaces = previous == shown_.end() ? 0 : previous->second.id;

    std::vector<NotificationAction> actions;
    if (request.categoryID) {
        if (const auto* category = NotificationCategory::find(*request.categoryID)) {
            // A click on the notification does what its first button does.
            if (!category->actions.empty())
                actions.push_back(
                    {NotificationResponse::kDefaultActionID, category->actions.front().title});
            actions.insert(actions.end(), category->actions.begin(), category->actions.end());
        }
    }

    MessageRef call;
    // The arguments follow the Notify signature: app name, replaced id, an empty icon, summary,
    // body, actions as id/title pairs, hints, and an expire timeout of -1 for the server's
    // default.
    int result =
        sd_bus_message_new_method_call(bus_, &call.message, kService, kPath, kInterface, "Notify");
    // Once result turns negative, every later append is skipped and the call below is never made.
    if (result >= 0)
        result = sd_bus_message_append(call.message, "susss", kAppName, replaces, "",
                                       request.title.c_str(), body.c_str());
    if (result >= 0) result = sd_bus_message_open_container(call.message, 'a', "s");
    for (const auto& action : actions) {
        if (result >= 0)
            result =
                sd_bus_message_append(call.message, "ss", action.id.c_str(), action.title.c_str());
    }
    if (result >= 0) result = sd_bus_message_close_container(call.message);
    if (result >= 0) result = sd_bus_message_open_container(call.message, 'a', "{sv}");
    if (result >= 0)
        result = sd_bus_message_append(call.message, "{sv}", "urgency", "y",
                                       urgencyLevel(request.urgency));
    if (result >= 0 && request.categoryID) {
        // Categories go out with an "x-" prefix, so an id abc is sent as x-abc.
        const std::string category = "x-" + *request.categoryID;
        result = sd_bus_message_append(call.message, "{sv}", "category", "s", category.c_str());
    }
    if (result >= 0 && request.tone)
        result = sd_bus_message_append(call.message, "{sv}", "sound-name", "s",
                                       SoundThemePlayer::soundName(*request.tone));
    // Without a tone the server is asked to stay silent, and showNow plays nothing locally either.
    if (result >= 0 && !request.tone)
        result = sd_bus_message_append(call.message, "{sv}", "suppress-sound", "b", 1);
    if (result >= 0) result = sd_bus_message_close_container(call.message);
    if (result >= 0) result = sd_bus_message_append(call.message, "i", -1);
    if (result < 0) {
        reportProblem("Notification not shown: " + errorText(result));
        return false;
    }

    ErrorRef error;
    MessageRef reply;
    // A usec of 0 uses the method-call timeout set in connect(); the worker thread blocks until a
    // reply arrives or that timeout passes.
    result = sd_bus_call(bus_, call.message, 0, &error.error, &reply.message);
    std::uint32_t id = 0;
    if (result >= 0) result = sd_bus_message_read(reply.message, "u", &id);
    if (result < 0) {
        const std::string text = callErrorText(error.error, result);
        // A closed connection is dropped so that the next show reconnects; a failure on an open
        // one is only reported.
        if (sd_bus_is_open(bus_) <= 0) {
            lost(result);
        } else {
            reportProblem("Notification not shown: " + text);
        }
        return false;
    }
    // Overwrites any earlier entry for this identifier with the new server id.
    shown_[request.identifier] = Shown{id, request.categoryID, request.openURL};
    if (problemLogged_) log_.info(kLogCategory, "Notifications are shown again");
    problemLogged_ = false;
    return true;
}

void FreedesktopNotifier::withdrawNow(const std::string& identifier) {
    const auto found = shown_.find(identifier);
    // Nothing is done for an unknown identifier or without a bus; a withdrawal never opens a
    // connection.
    if (found == shown_.end() || bus_ == nullptr) return;
    const std::uint32_t id = found->second.id;
    // Forgotten first: the server's NotificationClosed for it is the answer to this call.
    shown_.erase(found);
    ErrorRef error;
    MessageRef reply;
    const int result = sd_bus_call_method(bus_, kService, kPath, kInterface, "CloseNotification",
                                          &error.error, &reply.message, "u", id);
    // A call error on a bus that is still open is ignored.
    if (result < 0 && sd_bus_is_open(bus_) <= 0) lost(result);
}

void FreedesktopNotifier::deliver(NotificationResponse response) {
    // The posted task holds only a weak reference to the handler. If the handler has expired, or
    // is empty, when the owner thread runs the task, the response is dropped.
    owner_.post(
        [handler = std::weak_ptr<ResponseHandler>(handler_), response = std::move(response)] {
            const auto current = handler.lock();
            if (current && *current) (*current)(response);
        });
}

// A search by value, so each lookup is one pass over shown_; the first identifier holding that
// server id is returned.
std::optional<std::string> FreedesktopNotifier::identifierOf(std::uint32_t id) const {
    for (const auto& [identifier, shown] : shown_) {
        if (shown.id == id) return identifier;
    }
    return std::nullopt;
}

}  // namespace quorel
