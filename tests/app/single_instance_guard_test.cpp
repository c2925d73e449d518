/*
 * Tests SingleInstanceGuard against a fresh data folder and runtime folder set as XDG_DATA_HOME
 * and XDG_RUNTIME_DIR. The first guard to call acquireOrActivateExisting holds an exclusive flock
 * on Quorel/.quorel.lock, writes its pid there and keeps the descriptor close-on-exec. A later
 * guard is refused, asks an InstanceWakeServer on the default socket to wake the owner, and gives
 * up on a silent one within kWakePatience. When no lock file can be opened, the guard still
 * returns true, with fd -1, so the program runs unguarded.
 */
#include "app/single_instance_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "scoped_env.h"
#include "test_folder.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TestFolder;

// A data folder and a runtime folder of our own for each test.
class SingleInstanceGuardTest : public ::testing::Test {
  protected:
    TestFolder data;
    TestFolder runtime;
    // Members are built in declaration order, so both folders exist before these variables point
    // at them, and the variables are restored before the folders go away.
    ScopedEnv dataHome{"XDG_DATA_HOME", data.path().c_str()};
    ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", runtime.path().c_str()};

    std::filesystem::path lockPath() const { return data / "Quorel" / ".quorel.lock"; }
};

TEST_F(SingleInstanceGuardTest, FirstGuardTakesTheLockAndNamesItsProcess) {
    // Whatever an earlier owner left in the file is replaced.
    testing::writeFile(lockPath(), "123456789012345\n");
    SingleInstanceGuard guard;
    ASSERT_TRUE(guard.acquireOrActivateExisting());
    ASSERT_GE(guard.fd(), 0);
    EXPECT_EQ(testing::readFile(lockPath()), std::to_string(getpid()) + "\n");
    // Close-on-exec keeps the lock's descriptor out of programs the owner later executes.
    EXPECT_NE(fcntl(guard.fd(), F_GETFD) & FD_CLOEXEC, 0);

    // Held: nobody else can lock the file.
    const int other = open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // flock locks belong to an open file description, so this second open is refused even inside
    // the same process.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(SingleInstanceGuardTest, NewLockFileIsPrivate) {
    SingleInstanceGuard guard;
    ASSERT_TRUE(guard.acquireOrActivateExisting());
    struct stat status {};
    ASSERT_EQ(stat(lockPath().c_str(), &status), 0);
    // Masking with 0777 drops the file-type bits and leaves only the permission bits.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceGuardTest, SecondGuardWakesTheFirstAndIsRefused) {
    std::atomic<int> wakes{0};
    auto server =
        InstanceWakeServer::start(*InstanceWakeServer::defaultSocketPath(), [&] { ++wakes; });
    ASSERT_TRUE(server) << server.error();
    // The default socket path lies directly under XDG_RUNTIME_DIR.
    ASSERT_EQ(server.value()->socketPath(), runtime / "quorel.sock");

    SingleInstanceGuard first;
    ASSERT_TRUE(first.acquireOrActivateExisting());
    SingleInstanceGuard second;
    EXPECT_FALSE(second.acquireOrActivateExisting());
    EXPECT_EQ(second.fd(), -1);
    // Exactly one wake reaches the server for one refused guard.
    EXPECT_EQ(wakes, 1);
    // The refused guard leaves the owner's pid alone.
    EXPECT_EQ(testing::readFile(lockPath()), std::to_string(getpid()) + "\n");
}

TEST_F(SingleInstanceGuardTest, RefusedGuardDoesNotWaitLongForASilentCopy) {
    SingleInstanceGuard first;
    ASSERT_TRUE(first.acquireOrActivateExisting());
    const auto started = std::chrono::steady_clock::now();
    SingleInstanceGuard second;
    EXPECT_FALSE(second.acquireOrActivateExisting());
    // No wake server is running here, so the second guard finds nobody to wake; one extra second
    // is allowed beyond its patience.
    EXPECT_LT(std::chrono::steady_clock::now() - started, SingleInstanceGuard::kWakePatience + 1s);
}

TEST_F(SingleInstanceGuardTest, LockIsReleasedWithTheGuardWhereverItWasMoved) {
    {
        SingleInstanceGuard guard;
        ASSERT_TRUE(guard.acquireOrActivateExisting());
        std::optional<SingleInstanceGuard> kept;
        kept = std::move(guard);
        // Moving out leaves the source with fd -1.
        EXPECT_EQ(guard.fd(), -1);
        SingleInstanceGuard moved(std::move(*kept));
        // Destroying the emptied optional must leave the lock held by `moved`.
        kept.reset();  // the moved-from guard releases nothing
        SingleInstanceGuard contender;
        // The lock still belongs to `moved`, so the contender is refused.
        EXPECT_FALSE(contender.acquireOrActivateExisting());
    }
    SingleInstanceGuard next;
    // `moved` left scope and released the lock, so a fresh guard takes it.
    EXPECT_TRUE(next.acquireOrActivateExisting());
    EXPECT_GE(next.fd(), 0);
}

TEST_F(SingleInstanceGuardTest, StartsUnguardedWithoutAUsableLockFile) {
    // The lock file's name is taken by a folder.
    std::filesystem::create_directories(lockPath());
    SingleInstanceGuard guard;
    EXPECT_TRUE(guard.acquireOrActivateExisting());
    EXPECT_EQ(guard.fd(), -1);
}

TEST_F(SingleInstanceGuardTest, StartsUnguardedWithoutADataFolder) {
    // The data home is a file, so no folder can be made below it.
    testing::writeFile(data / "file", "");
    // This override replaces the fixture's data home for this test alone.
    ScopedEnv blocked("XDG_DATA_HOME", (data / "file").c_str());
    SingleInstanceGuard guard;
    EXPECT_TRUE(guard.acquireOrActivateExisting());
    EXPECT_EQ(guard.fd(), -1);
}

}  // namespace
}  // namespace quorel
