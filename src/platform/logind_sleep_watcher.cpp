/*
 * Follows logind's PrepareForSleep signal and, while armed, holds a delay-mode sleep inhibitor so
 * that the owner can finish its work before the system sleeps. The public methods hand work to
 * Loop, which lives on the connection's thread and owns the signal match, the inhibitor and the
 * cap timer. Handlers run on the owner's thread through Delivery. The completion given to
 * willSleep finds its way back to Loop through Link, which stop() empties so that late completions
 * do nothing. stop() destroys Loop only after the connection's thread has ended.
 */
#include "platform/logind_sleep_watcher.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>

#include "platform/logind_connection.h"
#include "platform/logind_inhibitor.h"

namespace quorel {
namespace {

// Bounds how long start() blocks while the match is installed on the connection's thread.
constexpr auto kSubscribeTimeout = std::chrono::seconds(5);

}  // namespace

// The handlers, on the owner's thread; `stopped` keeps work posted before stop() from reaching
// them.
struct LogindSleepWatcher::Delivery {
    Handlers handlers;
    bool stopped = false;
};

// How a completion, called from any thread at any time, reaches the loop: only while the watcher
// runs.
struct LogindSleepWatcher::Link {
    std::mutex mutex;
    // Both are null before start() reaches logind and after stop(). A completion posts while
    // holding the mutex, so its post either happens before stop() clears these or not at all.
    LogindConnection* connection = nullptr;
    Loop* loop = nullptr;
};

// The watcher's state on the connection's thread.
struct LogindSleepWatcher::Loop {
    Loop(LogindConnection& connection, OwnerThread& owner, std::shared_ptr<Delivery> delivery,
         std::shared_ptr<Link> link, std::chrono::milliseconds cap, AppLogger& logger)
        : connection(connection),
          owner(owner),
          delivery(std::move(delivery)),
          link(std::move(link)),
          cap(cap),
          logger(logger),
          lock(connection, "sleep", "delay", logger) {}

    ~Loop() {
        sd_event_source_disable_unref(capTimer);
        sd_bus_slot_unref(match);
    }

    // The slot kept in match is unref'd in ~Loop, which removes the subscription.
    bool subscribe() {
        return sd_bus_match_signal(connection.bus(), &match, LogindConnection::kService,
                                   LogindConnection::kPath, LogindConnection::kManager,
                                   "PrepareForSleep", &Loop::onSignal, this) >= 0;
    }

    void setArmed(bool value) {
        armed = value;
        if (!armed) {
            stopCapTimer();
            lock.release();
        } else if (!sleeping) {
            // A lock taken while the system is already on its way to sleep would only hold it up:
            // it is taken on wake.
            lock.hold(kSleepReason);
        }
    }

    void prepareForSleep(bool starting) {
        stopCapTimer();
        if (starting) {
            sleeping = true;
            ++sleepNumber;
            // Only a lock that is held or on its way delays sleep, so only then is the wait
            // bounded by the cap.
            if (lock.held() || lock.pending()) startCapTimer();
            // Each sleep gets its own number. A completion for sleep 1 that is called during sleep
            // 2 finds sleepNumber at 2 in sleepWaitDone and does nothing.
            SleepCompletion done = completion(sleepNumber);
            owner.post([delivery = delivery, done] {
                // After stop(), or without a willSleep handler, the completion is called at once,
                // so the lock is released instead of being held until the cap.
                if (delivery->stopped || !delivery->handlers.willSleep) {
                    done();
                    return;
                }
                delivery->handlers.willSleep(done);
            });
        } else {
            sleeping = false;
            // The lock released for the last sleep is taken again here; without this the next
            // sleep would not wait.
            if (armed) lock.hold(kSleepReason);
            owner.post([delivery = delivery] {
                if (delivery->stopped || !delivery->handlers.didWake) return;
                delivery->handlers.didWake();
            });
        }
    }

    // The owner's answer for sleep number `number`; one for an earlier sleep does nothing.
    void sleepWaitDone(std::uint64_t number) {
        // Example: sleep 3 starts and the system then wakes. A late completion for sleep 3 finds
        // sleeping false and leaves the retaken lock alone.
        if (number != sleepNumber || !sleeping) return;
        stopCapTimer();
        lock.release();
    }

    SleepCompletion completion(std::uint64_t number) {
        auto called = std::make_shared<std::atomic<bool>>(false);
        return [called, link = link, number] {
            // The flag makes a second call of the same completion do nothing, from whichever
            // thread it comes.
            if (called->exchange(true)) return;
            std::lock_guard guard(link->mutex);
            if (!link->connection) return;
            Loop* loop = link->loop;
            // Loop is touched only on the connection's thread. Work posted just before stop() is
            // dropped when the connection stops.
            link->connection->post([loop, number] { loop->sleepWaitDone(number); });
        };
    }

    void startCapTimer() {
        // Example: a cap of 5000 ms becomes 5,000,000 µs, counted on CLOCK_MONOTONIC.
        const auto usec = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(cap).count());
        if (sd_event_add_time_relative(connection.event(), &capTimer, CLOCK_MONOTONIC, usec, 0,
                                       &Loop::onCap, this) < 0) {
            // Without a timer the wait ends at once rather than possibly never.
            capTimer = nullptr;
            lock.release();
        }
    }

    // capTimer is left null, so stopping with no timer running does nothing.
    void stopCapTimer() { capTimer = sd_event_source_disable_unref(capTimer); }

    static int onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
        int starting = 0;
        // A signal whose argument cannot be read is ignored.
        if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
        static_cast<Loop*>(self)->prepareForSleep(starting != 0);
        return 0;
    }

    static int onCap(sd_event_source*, std::uint64_t, void* self) {
        auto& loop = *static_cast<Loop*>(self);
        loop.stopCapTimer();
        loop.logger.warn("power", "Sleep went ahead after " + std::to_string(loop.cap.count()) +
                                      " ms without the recording being saved");
        loop.lock.release();
        return 0;
    }

    LogindConnection& connection;
    OwnerThread& owner;
    std::shared_ptr<Delivery> delivery;
    std::shared_ptr<Link> link;
    std::chrono::milliseconds cap;
    AppLogger& logger;
    LogindInhibitor lock;
    sd_bus_slot* match = nullptr;
    sd_event_source* capTimer = nullptr;
    bool armed = false;
    // True from PrepareForSleep(true) until PrepareForSleep(false).
    bool sleeping = false;
    std::uint64_t sleepNumber = 0;
};

LogindSleepWatcher::LogindSleepWatcher(OwnerThread& owner) : LogindSleepWatcher(owner, Config{}) {}

LogindSleepWatcher::LogindSleepWatcher(OwnerThread& owner, Config config)
    : owner_(owner),
      config_(config),
      logger_(config.logger ? *config.logger : AppLogger::shared()),
      delivery_(std::make_shared<Delivery>()),
      link_(std::make_shared<Link>()) {}

LogindSleepWatcher::~LogindSleepWatcher() {
    stop();
}

void LogindSleepWatcher::start(Handlers handlers) {
    // A watcher starts at most once, and it cannot start after stop().
    if (started_ || stopped_) return;
    started_ = true;
    delivery_->handlers = std::move(handlers);

    std::string failure;
    connection_ = LogindConnection::open(failure);
    if (!connection_) {
        logger_.warn("power", "logind is not available (" + failure +
                                  "): sleep and wake are not seen, and sleep does not wait for "
                                  "a recording to be saved");
        return;
    }
    available_ = true;
    loop_ =
        std::make_unique<Loop>(*connection_, owner_, delivery_, link_, config_.releaseCap, logger_);
    {
        std::lock_guard guard(link_->mutex);
        link_->connection = connection_.get();
        link_->loop = loop_.get();
    }
    // Subscribed before start() returns: from then on no sleep goes unseen. The bus daemon
    // answers at once; the wait is bounded all the same.
    auto subscribed = std::make_shared<std::promise<bool>>();
    auto result = subscribed->get_future();
    Loop* loop = loop_.get();
    connection_->post([loop, subscribed] { subscribed->set_value(loop->subscribe()); });
    // On a timeout the watcher runs on without the match. The posted work still owns the promise,
    // so a late set_value has somewhere to go.
    if (result.wait_for(kSubscribeTimeout) != std::future_status::ready || !result.get()) {
        logger_.warn("power", "Could not subscribe to logind's PrepareForSleep signal");
    }
    // An arming made before start() is applied now, after the subscription.
    if (armed_) setArmed(true);
}

void LogindSleepWatcher::setArmed(bool armed) {
    armed_ = armed;
    // Before start() reached logind, or after stop(), the flag is only recorded; start() applies
    // it.
    if (!loop_ || stopped_) return;
    Loop* loop = loop_.get();
    connection_->post([loop, armed] { loop->setArmed(armed); });
}

void LogindSleepWatcher::stop() {
    if (stopped_) return;
    stopped_ = true;
    delivery_->stopped = true;
    {
        std::lock_guard guard(link_->mutex);
        link_->connection = nullptr;
        link_->loop = nullptr;
    }
    if (!connection_) return;
    // The connection's thread has ended by the time this returns, so Loop is no longer in use when
    // it is destroyed here.
    connection_->stop();
    // Releases the lock; the bus still exists for the signal match and the request it cancels.
    loop_.reset();
    connection_.reset();
}

}  // namespace quorel
