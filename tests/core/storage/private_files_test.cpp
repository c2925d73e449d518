/*
 * Exercises PrivateFiles under three umasks. Folders it creates must be 0700 while folders that
 * already existed keep their mode. Files it opens end at 0600, whether new or already present.
 * Paths through a regular file or a missing folder fail with ENOTDIR, or with -1 and ENOENT.
 */
#include "core/storage/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::permissionBits;
using testing::ScopedUmask;
using testing::TestFolder;

// Umasks from wide open to one that takes the owner's own bits: the modes are the same for all.
struct UmaskCase {
    const char* name;
    mode_t mask;
};

void PrintTo(const UmaskCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateFilesUnderUmask : public ::testing::TestWithParam<UmaskCase> {};

TEST_P(PrivateFilesUnderUmask, CreatesEachMissingFolder0700AndLeavesExistingOnes) {
    TestFolder folder;
    const fs::path existing = folder / "share";
    fs::create_directory(existing);
    ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
    // Three missing levels lie below a folder that already exists with mode 0755.
    const fs::path deepest = existing / "Quorel" / "Recordings" / "id";

    ScopedUmask umask(GetParam().mask);
    const std::error_code error = PrivateFiles::createFolders(deepest);

    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(permissionBits(existing), 0755u) << "a folder Quorel did not create was changed";
    EXPECT_EQ(permissionBits(existing / "Quorel"), 0700u);
    EXPECT_EQ(permissionBits(existing / "Quorel" / "Recordings"), 0700u);
    EXPECT_EQ(permissionBits(deepest), 0700u);
    // Calling it again on the existing folders succeeds and changes nothing.
    ASSERT_EQ(::chmod(deepest.c_str(), 0750), 0);
    EXPECT_FALSE(PrivateFiles::createFolders(deepest));
    EXPECT_EQ(permissionBits(deepest), 0750u);
}

TEST_P(PrivateFilesUnderUmask, CreatesFiles0600AndTightensExistingOnesOnOpen) {
    TestFolder folder;
    const fs::path fresh = folder / "fresh.log";
    const fs::path older = folder / "older.log";
    testing::writeFile(older, "kept\n");
    ASSERT_EQ(::chmod(older.c_str(), 0644), 0);

    ScopedUmask umask(GetParam().mask);
    for (const auto& path : {fresh, older}) {
        // No O_CREAT is passed, yet fresh.log is opened, so openFile creates a missing file
        // itself.
        const int fd = PrivateFiles::openFile(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
        ASSERT_EQ(::write(fd, "line\n", 5), 5);
        ::close(fd);
        EXPECT_EQ(permissionBits(path), 0600u) << path;
    }
    // O_APPEND keeps the earlier line, so tightening the mode did not truncate the file.
    EXPECT_EQ(testing::readFile(older), "kept\nline\n");
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFilesUnderUmask,
                         ::testing::Values(UmaskCase{"Open", 0}, UmaskCase{"Usual", 022},
                                           UmaskCase{"TakesOwnerWrite", 0277}),
                         [](const ::testing::TestParamInfo<UmaskCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PrivateFiles, ReportsAPathThroughSomethingThatIsNotAFolder) {
    TestFolder folder;
    testing::writeFile(folder / "file", "x");

    EXPECT_EQ(PrivateFiles::createFolders(folder / "file").value(), ENOTDIR);
    // Both the regular file itself and a path below it fail with ENOTDIR.
    EXPECT_EQ(PrivateFiles::createFolders(folder / "file" / "below").value(), ENOTDIR);
    // A missing parent is not created: openFile returns -1 and leaves ENOENT in errno.
    EXPECT_EQ(PrivateFiles::openFile(folder / "missing" / "a.log", O_WRONLY | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace quorel
