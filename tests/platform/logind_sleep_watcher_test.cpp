/*
 * Checks that LogindSleepWatcher holds a delay-mode sleep lock while armed, passes sleep and wake
 * to the owner, and lets sleep go ahead when the owner answers or the cap runs out. The fixture
 * owns a private system bus, a FakeLogind on it, a logger and a PumpedOwnerThread. The watcher
 * posts its willSleep and didWake callbacks to that owner, so they run only when the test pumps
 * it. The completion handed to willSleep is kept in `done`, so the test chooses when, and whether,
 * sleep may proceed.
 */
#include "platform/logind_sleep_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/log/app_logger.h"
#include "core/util/owner_thread.h"
#include "support/fake_logind.h"
#include "support/logind_absence.h"
#include "support/private_system_bus.h"
#include "support/process_run.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::FakeLogind;
using testing::LogindAbsence;
using testing::PrivateSystemBus;
using testing::TestFolder;

// Only bounds the waits of a broken run; nothing here measures time.
constexpr auto kLimit = 10s;

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searching resumes one character after each match, so overlapping matches count too: "aa" in
    // "aaa" gives 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class LogindSleepWatcherTest : public ::testing::Test {
  protected:
    std::unique_ptr<LogindSleepWatcher> startWatcher(std::chrono::milliseconds cap) {
        auto watcher = std::make_unique<LogindSleepWatcher>(
            owner, LogindSleepWatcher::Config{.releaseCap = cap, .logger = &logger});
        watcher->start({.willSleep =
                            [this](SleepWatcher::SleepCompletion done) {
                                ++willSleep;
                                this->done = std::move(done);
                            },
                        .didWake = [this] { ++didWake; }});
        // EXPECT rather than ASSERT: gtest's ASSERT macros can only be used in functions returning
        // void.
        EXPECT_TRUE(watcher->available());
        return watcher;
    }

    bool sleepLocksHeld(size_t held, size_t everTaken) {
        return testing::eventually(
            [&] {
                return logind.held("sleep").size() == held &&
                       logind.inhibitors().size() == everTaken;
            },
            kLimit);
    }

    // Runs posted work on the test's thread until `done` holds or kLimit passes; callbacks are
    // never delivered without it.
    bool pumpUntil(const std::function<bool()>& done) { return owner.pumpUntil(done, kLimit); }

    std::string log() {
        logger.flush();
        return testing::readFile(folder / "quorel.log");
    }

    // Members are built in declaration order, so the bus exists before FakeLogind reads its
    // address, and the folder exists before the logger opens its file inside it.
    TestFolder folder;
    PrivateSystemBus bus;
    FakeLogind logind{bus.address()};
    AppLogger logger{folder / "quorel.log", AppLogger::kDefaultMaxBytes};
    PumpedOwnerThread owner;
    int willSleep = 0;
    int didWake = 0;
    SleepWatcher::SleepCompletion done;
};

TEST_F(LogindSleepWatcherTest, ArmedSleepWaitsForTheOwnerAndWakeTakesTheLockAgain) {
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(logind.ready());
    auto watcher = startWatcher(60s);

    watcher->setArmed(true);
    ASSERT_TRUE(sleepLocksHeld(1, 1));
    const auto lock = logind.held("sleep").front();
    EXPECT_EQ(lock.who, "Quorel");
    EXPECT_EQ(lock.why, "Quorel saves the recording before sleep");
    EXPECT_EQ(lock.mode, "delay");

    // Sends the fake's sleep signal; the callback arrives only once the owner is pumped.
    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil([&] { return willSleep == 1; }));
    // The owner has not answered and the cap is far away: sleep still waits.
    EXPECT_EQ(logind.held("sleep").size(), 1u);
    done();
    ASSERT_TRUE(sleepLocksHeld(0, 1));
    done();  // only the first call counts

    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil([&] { return didWake == 1; }));
    // Waking takes a fresh lock, the second ever taken.
    ASSERT_TRUE(sleepLocksHeld(1, 2));

    watcher->setArmed(false);
    EXPECT_TRUE(sleepLocksHeld(0, 2));
    // Disarming released the lock without another sleep reaching the owner.
    EXPECT_EQ(willSleep, 1);
}

TEST_F(LogindSleepWatcherTest, TheCapReleasesTheLockWhenTheOwnerNeverAnswers) {
    ASSERT_TRUE(logind.ready());
    // A 50 ms cap, so the lock goes even though `done` is never called before wake.
    auto watcher = startWatcher(50ms);
    watcher->setArmed(true);
    ASSERT_TRUE(sleepLocksHeld(1, 1));

    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil([&] { return willSleep == 1; }));
    ASSERT_TRUE(sleepLocksHeld(0, 1));
    // The warning names the cap in milliseconds and is written once.
    EXPECT_EQ(countOf(log(),
                      "[WARN] [power] Sleep went ahead after 50 ms without the recording "
                      "being saved"),
              1u);

    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil([&] { return didWake == 1; }));
    EXPECT_TRUE(sleepLocksHeld(1, 2));

    // A late answer, after the watcher is gone, reaches nothing.
    watcher.reset();
    EXPECT_TRUE(sleepLocksHeld(0, 2));
    // The completion stored before the watcher was destroyed can still be called.
    done();
}

TEST_F(LogindSleepWatcherTest, DisarmedSleepTakesNoLockAndIsStillReported) {
    ASSERT_TRUE(logind.ready());
    auto watcher = startWatcher(60s);

    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil([&] { return willSleep == 1; }));
    // Answering an unarmed sleep must be harmless, since no lock is held.
    done();
    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil([&] { return didWake == 1; }));

    // Requests reach logind in order: had the watcher asked for a lock before, the one it asks
    // for now would not be the first.
    watcher->setArmed(true);
    ASSERT_TRUE(sleepLocksHeld(1, 1));

    watcher->stop();
    EXPECT_TRUE(sleepLocksHeld(0, 1));
    // A second stop does nothing.
    watcher->stop();
}

TEST_F(LogindSleepWatcherTest, StopReleasesTheLockOfASleepInProgress) {
    ASSERT_TRUE(logind.ready());
    auto watcher = startWatcher(60s);
    watcher->setArmed(true);
    ASSERT_TRUE(sleepLocksHeld(1, 1));
    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil([&] { return willSleep == 1; }));

    // Stopping while the owner has not answered releases the delay lock at once.
    watcher->stop();
    EXPECT_TRUE(sleepLocksHeld(0, 1));
    // The completion is still callable after stop.
    done();
}

// Without logind nothing waits and nothing is delivered, and it is said once.
TEST(LogindSleepWatcherUnavailableTest, SeesNoSleepAndSaysSoOnce) {
    for (const auto kind : LogindAbsence::all()) {
        SCOPED_TRACE(LogindAbsence::name(kind));
        TestFolder folder;
        LogindAbsence absence(kind, folder);
        AppLogger logger(folder / "quorel.log", AppLogger::kDefaultMaxBytes);
        PumpedOwnerThread owner;

        // Only the logger is set; the cap keeps its default.
        LogindSleepWatcher watcher(owner, {.logger = &logger});
        bool called = false;
        watcher.start({.willSleep = [&](SleepWatcher::SleepCompletion) { called = true; },
                       .didWake = [&] { called = true; }});
        // A second start, with empty callbacks, must not log the warning again.
        watcher.start({});
        EXPECT_FALSE(watcher.available());
        watcher.setArmed(true);
        watcher.setArmed(false);
        watcher.stop();

        // Runs whatever the watcher posted, so any delivered callback would set `called`.
        owner.pumpPending();
        EXPECT_FALSE(called);
        logger.flush();
        const std::string log = testing::readFile(folder / "quorel.log");
        // Once per kind, despite two starts and the arming calls.
        EXPECT_EQ(countOf(log, "[WARN] [power] logind is not available ("), 1u) << log;
        EXPECT_EQ(countOf(log,
                          "): sleep and wake are not seen, and sleep does not wait for a "
                          "recording to be saved"),
                  1u)
            << log;
    }
}

}  // namespace
}  // namespace quorel
