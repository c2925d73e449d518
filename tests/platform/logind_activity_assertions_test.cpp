/*
 * Checks that LogindActivityAssertions turns activities into logind idle locks, and that it holds
 * nothing when logind is absent. A PrivateSystemBus carries a FakeLogind, and ActivityGuard calls
 * begin on the assertions object as recording and uploading start and stop. The fake's
 * held("idle") lists the locks held now and inhibitors() lists every lock ever taken, so the tests
 * can tell a reused lock from one that was released and taken again. The absence test repeats for
 * each LogindAbsence kind, each with its own folder and log.
 */
#include "platform/logind_activity_assertions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/log/app_logger.h"
#include "core/power/activity_guard.h"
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

TEST(LogindActivityAssertionsTest, IdleInhibitorFollowsTheActivityGuard) {
    TestFolder folder;
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ready());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    AppLogger logger(folder / "quorel.log", AppLogger::kDefaultMaxBytes);
    // Waits until exactly `held` idle locks are held and `everTaken` have been taken in total; the
    // second count is what shows whether the upload took a lock of its own.
    const auto idleLocks = [&](size_t held, size_t everTaken) {
        return testing::eventually(
            [&] {
                return logind.held("idle").size() == held &&
                       logind.inhibitors().size() == everTaken;
            },
            kLimit);
    };

    // Kept in a unique_ptr so it can be destroyed mid-test while the guard still has an activity
    // it began.
    auto assertions = std::make_unique<LogindActivityAssertions>(&logger);
    ASSERT_TRUE(assertions->available());
    ActivityGuard guard(*assertions);
    guard.setRecording(true);
    ASSERT_TRUE(idleLocks(1, 1));
    const auto lock = logind.held("idle").front();
    EXPECT_EQ(lock.who, "Quorel");
    EXPECT_EQ(lock.why, "Quorel active audio recording");
    EXPECT_EQ(lock.mode, "block");

    // The upload takes over without a second lock; both ended, the lock goes.
    guard.setUploading(true);
    guard.setRecording(false);
    guard.setUploading(false);
    // Still one lock ever taken: the upload reused the recording's lock instead of taking a
    // second.
    ASSERT_TRUE(idleLocks(0, 1));

    // An activity may outlive the object that began it; its end still releases the lock.
    guard.setUploading(true);
    ASSERT_TRUE(idleLocks(1, 2));
    EXPECT_EQ(logind.held("idle").front().why, "Quorel archive upload");
    assertions.reset();
    // Checked at once, not eventually: destroying the assertions object leaves the upload's lock
    // held.
    EXPECT_EQ(logind.held("idle").size(), 1u);
    guard.stopAll();
    guard.setUploading(false);
    EXPECT_TRUE(idleLocks(0, 2));
}

TEST(LogindActivityAssertionsTest, WithoutLogindNothingIsHeldAndThatIsSaidOnce) {
    // Each kind gets a fresh folder and logger, so the count of warning lines is per kind.
    for (const auto kind : LogindAbsence::all()) {
        SCOPED_TRACE(LogindAbsence::name(kind));
        TestFolder folder;
        LogindAbsence absence(kind, folder);
        AppLogger logger(folder / "quorel.log", AppLogger::kDefaultMaxBytes);

        LogindActivityAssertions assertions(&logger);
        EXPECT_FALSE(assertions.available());
        EXPECT_EQ(assertions.begin("Quorel active audio recording"), nullptr);
        EXPECT_EQ(assertions.begin("Quorel archive upload"), nullptr);

        logger.flush();
        const std::string log = testing::readFile(folder / "quorel.log");
        EXPECT_NE(log.find("[WARN] [power] logind is not available ("), std::string::npos) << log;
        // Exactly one line: two begin calls still give one warning, not one each.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("): the machine may idle to sleep while Quorel records"),
                  std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace quorel
