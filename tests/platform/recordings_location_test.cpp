/*
 * Checks that RecordingsLocation::root() creates Quorel/Recordings under XDG_DATA_HOME for the
 * user alone, that it reports a sentence when it cannot, and that availableBytes gives a value
 * only for a path that exists.
 */
#include "platform/recordings_location.h"

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel {
namespace {

using testing::ScopedEnv;
using testing::TestFolder;

TEST(RecordingsLocation, RootIsCreatedBelowTheDataHomeForTheUserAlone) {
    TestFolder folder;
    ScopedEnv data("XDG_DATA_HOME", folder.path().c_str());
    const mode_t dataHomeMode = testing::permissionBits(folder.path());
    // A zero umask, so the 0700 modes must come from the code itself and not from the process's
    // umask.
    const testing::ScopedUmask umask(0);
    const auto root = RecordingsLocation::root();
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(*root, folder / "Quorel/Recordings");
    EXPECT_TRUE(std::filesystem::is_directory(*root));
    EXPECT_EQ(testing::permissionBits(folder / "Quorel"), 0700u);
    EXPECT_EQ(testing::permissionBits(*root), 0700u);
    // Only the folders the code creates are narrowed; the data home keeps its mode.
    EXPECT_EQ(testing::permissionBits(folder.path()), dataHomeMode)
        << "the data home is the user's";
}

TEST(RecordingsLocation, RootFailsWithASentenceWhenBlocked) {
    TestFolder folder;
    // A regular file named Quorel blocks creation of the directory.
    testing::writeFile(folder / "Quorel", "a file in the way");
    ScopedEnv data("XDG_DATA_HOME", folder.path().c_str());
    const auto root = RecordingsLocation::root();
    ASSERT_FALSE(root.ok());
    EXPECT_NE(root.error().find("could not be created"), std::string::npos) << root.error();
}

TEST(RecordingsLocation, AvailableBytes) {
    TestFolder folder;
    const auto bytes = RecordingsLocation::availableBytes(folder.path());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 0);
    // A missing path gives no value at all, not zero.
    EXPECT_FALSE(RecordingsLocation::availableBytes(folder / "missing").has_value());
}

}  // namespace
}  // namespace quorel
