/*
 * Exercises AtomicFile against real temporary folders. Successful writes are checked for exact
 * bytes, mode 0600, a new inode and the absence of any leftover name. Failing writes are checked
 * for the StoreError step and errno they report, and for keeping the old target and removing the
 * temporary file. The small helpers below read a folder's names, a file's mode or its inode, and
 * build payloads for the parameterised suites. The last test races two writers against a reader to
 * show that the target is always one complete version.
 */
#include "core/storage/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scoped_umask.h"
#include "support/file_size_limit.h"
#include "test_folder.h"

namespace quorel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedUmask;
using testing::TestFolder;

// Restores the working folder at the end of a test that changes it.
class ScopedWorkingFolder {
  public:
    // The current folder is captured before switching, so the destructor can return to it even
    // when an assertion ends the test early.
    explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedWorkingFolder() { fs::current_path(previous_); }

  private:
    fs::path previous_;
};

// Only the folder's immediate entries are listed. A leftover temporary file shows up as an extra
// name, which is how the tests detect missing cleanup.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The mask drops the file-type bits, so only the permission, setuid, setgid and sticky bits are
// compared against values such as 0600.
mode_t permissionsOf(const fs::path& path) {
    struct stat info {};
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. On failure,
    // info stays zeroed and the caller sees 0.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A rename onto the target gives it a new inode, while rewriting it in place keeps the old one.
// Tests compare this value before and after a write.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// A fixed seed makes the same bytes every run, so a failure reproduces. Each generator output
// keeps only its low 8 bits.
std::string randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Bytes 0 through 255 in order, including NUL and values above 0x7F, which a C-string or text-only
// path would lose or alter.
std::string everyByteValue() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// --- successful writes ---

struct PayloadCase {
    const char* name;
    std::string (*bytes)();  // made on use: the large payload is only built by the test needing it
};

// Lets gtest print a case by its name instead of trying to print the function pointer.
void PrintTo(const PayloadCase& c, std::ostream* os) {
    *os << c.name;
}

class AtomicFileWrite : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(AtomicFileWrite, CreatesExactBytesWithMode0600AndNoLeftovers) {
    TestFolder folder;
    const fs::path target = folder / "manifest.json";
    // An open umask must not widen the mode: the files are the user's alone.
    ScopedUmask umask(0);

    // The payload is built here, so only the SeveralMebibytes case pays for its 6 MiB string.
    const std::string bytes = GetParam().bytes();

    const auto error = AtomicFile::write(bytes, target);

    // gtest evaluates the streamed message only when the assertion fails, so description() is only
    // reached when an error is present.
    ASSERT_FALSE(error.has_value()) << error->description();
    EXPECT_EQ(testing::readFile(target), bytes);
    EXPECT_EQ(fs::file_size(target), bytes.size());
    EXPECT_EQ(permissionsOf(target), 0600u);
    // A single name proves the temporary file was renamed into place rather than left beside it.
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});
}

// The name generator turns each case name into the test suffix, for example
// Payloads/AtomicFileWrite.CreatesExactBytesWithMode0600AndNoLeftovers/Empty.
INSTANTIATE_TEST_SUITE_P(
    Payloads, AtomicFileWrite,
    ::testing::Values(
        PayloadCase{"Empty", [] { return std::string(); }},
        PayloadCase{"Text", [] { return std::string("{\n  \"schema_version\" : 2\n}"); }},
        PayloadCase{"EveryByteValueIncludingNul", everyByteValue},
        PayloadCase{"SeveralMebibytes", [] { return randomBytes(6 * 1024 * 1024 + 17, 7); }}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

TEST(AtomicFile, ReplacesExistingContentWithANewFile) {
    TestFolder folder;
    const fs::path target = folder / "manifest.json";
    // 100000 bytes, far longer than "new", so a write in place that did not truncate would leave
    // an old tail behind.
    const std::string oldContent(100000, 'o');
    testing::writeFile(target, oldContent);
    // A file from before the files were private is tightened by its next write.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);

    // A reader that opened the old file before the save keeps seeing the whole old content.
    const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor stays open across the write, so it keeps referring to the old file after the
    // rename.
    ASSERT_GE(reader, 0);

    ASSERT_FALSE(AtomicFile::write("new", target).has_value());

    EXPECT_EQ(testing::readFile(target), "new");  // no tail of the longer old content
    EXPECT_EQ(permissionsOf(target), 0600u);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});

    // The buffer is 10 bytes longer than the old content, so pread returning exactly 100000 shows
    // the old file neither shrank nor grew.
    std::string seen(oldContent.size() + 10, '\0');
    const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    ASSERT_EQ(n, static_cast<ssize_t>(oldContent.size()));
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(seen, oldContent);
}

TEST(AtomicFile, RepeatedWritesLeaveOnlyTheLastContent) {
    TestFolder folder;
    const fs::path target = folder / "upload-state.json";
    for (int i = 0; i < 20; ++i) {
        // Lengths never grow: i=0 gives "version 0" plus 20 dots (29 bytes), i=9 and i=10 both
        // give 20 bytes, and i=19 gives 11. A write that kept old bytes would leave a tail.
        const std::string content =
            "version " + std::to_string(i) + std::string(static_cast<std::size_t>(20 - i), '.');
        ASSERT_FALSE(AtomicFile::write(content, target).has_value());
        ASSERT_EQ(testing::readFile(target), content);
    }
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"upload-state.json"});
}

// Without its flushes a write is still an atomic replace: the same bytes, mode and cleanup, and a
// failed rename still takes its temporary file away.
TEST(AtomicFile, DeferredDurabilityStillReplacesAtomically) {
    TestFolder folder;
    const fs::path target = folder / "uploads.json";
    ScopedUmask umask(0);
    testing::writeFile(target, std::string(5000, 'o'));
    // Recorded to show below that the deferred write still replaced the file rather than rewriting
    // it.
    const ino_t oldInode = inodeOf(target);

    const auto error = AtomicFile::write("new", target, AtomicFile::Durability::deferred);

    ASSERT_FALSE(error.has_value()) << error->description();
    EXPECT_EQ(testing::readFile(target), "new");
    EXPECT_NE(inodeOf(target), oldInode) << "written in place instead of replaced";
    EXPECT_EQ(permissionsOf(target), 0600u);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"uploads.json"});

    // A folder in the target's place makes the rename fail, exercising the deferred path's cleanup
    // after the temporary file is already written.
    fs::create_directory(folder / "a-folder");
    const auto renameError =
        AtomicFile::write("data", folder / "a-folder", AtomicFile::Durability::deferred);
    ASSERT_TRUE(renameError.has_value());
    EXPECT_EQ(*renameError, (StoreError{"rename", EISDIR}));
    // Only the folder and the earlier target remain, so the temporary file was removed after the
    // failed rename.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"a-folder", "uploads.json"}));
}

TEST(AtomicFile, WritesARelativePathIntoTheWorkingFolder) {
    TestFolder folder;
    ScopedWorkingFolder working(folder.path());

    // A bare relative name must resolve against the working folder set by ScopedWorkingFolder
    // above.
    const auto error = AtomicFile::write("relative", "manifest.json");

    ASSERT_FALSE(error.has_value()) << error->description();
    EXPECT_EQ(testing::readFile(folder / "manifest.json"), "relative");
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});
}

// --- temporary name ---

TEST(AtomicFile, TemporaryNameIsHiddenBesideTheTargetWithAnUpperCaseUuid) {
    // This path is never created; only the returned name is inspected.
    const fs::path target = "/recordings/0190a3c2-7b1e-7000-8000-000000000001/manifest.json";
    // Requires a leading dot, the full target name, an upper-case hex UUID grouped 8-4-4-4-12, and
    // a final ".tmp".
    const std::regex shape(
        R"(\.manifest\.json\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.tmp)");

    std::set<fs::path> seen;
    for (int i = 0; i < 50; ++i) {
        const fs::path temporary = AtomicFile::temporaryPath(target);
        EXPECT_EQ(temporary.parent_path(), target.parent_path());
        EXPECT_TRUE(std::regex_match(temporary.filename().string(), shape)) << temporary;
        seen.insert(temporary);
    }
    // 50 calls must give 50 distinct names, so concurrent writes to one target cannot collide on a
    // temporary file.
    EXPECT_EQ(seen.size(), 50u) << "every write needs its own temporary name";
}

TEST(AtomicFile, TemporaryNameOfABareFileNameIsInTheWorkingFolder) {
    const fs::path temporary = AtomicFile::temporaryPath("state.json");
    // The parent is "." rather than empty, so the temporary file lands in the working folder
    // beside the target.
    EXPECT_EQ(temporary.parent_path(), fs::path("."));
    // rfind with position 0 returns 0 only when the name starts with the prefix, making this a
    // starts-with check.
    EXPECT_EQ(temporary.filename().string().rfind(".state.json.", 0), 0u) << temporary;
}

// --- failing writes ---

TEST(AtomicFile, WriteIntoADeletedFolderFailsAtOpenAndCreatesNothing) {
    TestFolder folder;
    const fs::path recording = folder / "recording";
    fs::create_directory(recording);
    // The folder is created and then removed, so the path names a folder that no longer exists and
    // open fails with ENOENT.
    fs::remove(recording);

    const auto error = AtomicFile::write("data", recording / "manifest.json");

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, (StoreError{"open", ENOENT}));
    EXPECT_EQ(error->description(), "open failed: No such file or directory");
    EXPECT_FALSE(fs::exists(recording));
    // Nothing is created in the parent, neither the recording folder nor a temporary file.
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST(AtomicFile, WriteBelowARegularFileFailsAtOpen) {
    TestFolder folder;
    testing::writeFile(folder / "not-a-folder", "x");

    const auto error = AtomicFile::write("data", folder / "not-a-folder" / "manifest.json");

    ASSERT_TRUE(error.has_value());
    // Opening below a regular file fails with ENOTDIR, and the file itself keeps its content.
    EXPECT_EQ(*error, (StoreError{"open", ENOTDIR}));
    EXPECT_EQ(testing::readFile(folder / "not-a-folder"), "x");
}

// Root ignores permission bits, so a folder in the target's place is what makes the final
// rename fail. The temporary file must be gone and the folder untouched.
TEST(AtomicFile, RenameOntoAFolderFailsAndRemovesTheTemporaryFile) {
    // The loop runs the same checks on an empty folder and on one holding a file, since the rename
    // must leave both untouched.
    for (const bool folderHasContent : {false, true}) {
        SCOPED_TRACE(folderHasContent ? "folder with content" : "empty folder");
        TestFolder folder;
        const fs::path target = folder / "manifest.json";
        fs::create_directory(target);
        if (folderHasContent) testing::writeFile(target / "inside.txt", "keep me");

        const auto error = AtomicFile::write("data", target);

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, (StoreError{"rename", EISDIR}));
        EXPECT_EQ(error->description(), "rename failed: Is a directory");
        // The only entry is the folder itself, so the temporary file was removed after the rename
        // failed.
        EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});
        EXPECT_TRUE(fs::is_directory(target));
        if (folderHasContent) {
            EXPECT_EQ(namesIn(target), std::set<std::string>{"inside.txt"});
            EXPECT_EQ(testing::readFile(target / "inside.txt"), "keep me");
        } else {
            EXPECT_TRUE(namesIn(target).empty());
        }
    }
}

// A file-size limit makes write(2) stop short and then fail with EFBIG; the old content must
// survive and the half-written temporary file must be removed.
TEST(AtomicFile, FailedWriteKeepsTheOldContentAndRemovesTheTemporaryFile) {
    TestFolder folder;
    const fs::path target = folder / "manifest.json";
    testing::writeFile(target, "old content");
    const ino_t oldInode = inodeOf(target);

    std::optional<StoreError> error;
    {
        // The limit is scoped, so it is lifted before the checks below read files. The 64 KiB
        // payload is sixteen times the 4096-byte cap.
        testing::FileSizeLimit limit(4096);
        error = AtomicFile::write(std::string(64 * 1024, 'n'), target);
    }

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, (StoreError{"write", EFBIG}));
    EXPECT_EQ(testing::readFile(target), "old content");
    // An unchanged inode shows the target was never replaced, not merely rewritten with the same
    // bytes.
    EXPECT_EQ(inodeOf(target), oldInode);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});
}

// --- flush primitives ---

TEST(AtomicFile, SyncFileFlushesAnExistingFile) {
    TestFolder folder;
    testing::writeFile(folder / "000000.m4a", "audio");
    const auto error = AtomicFile::syncFile(folder / "000000.m4a");
    EXPECT_FALSE(error.has_value()) << error->description();
}

TEST(AtomicFile, SyncFolderFlushesAnExistingFolder) {
    TestFolder folder;
    const auto error = AtomicFile::syncFolder(folder.path());
    EXPECT_FALSE(error.has_value()) << error->description();
}

struct SyncFailureCase {
    const char* name;
    bool folderPrimitive;  // syncFolder rather than syncFile
    bool pathIsRegularFile;
    StoreError expected;
};

void PrintTo(const SyncFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class AtomicFileSyncFailure : public ::testing::TestWithParam<SyncFailureCase> {};

TEST_P(AtomicFileSyncFailure, ReportsTheStepAndErrno) {
    TestFolder folder;
    const fs::path path = folder / "target";
    // Only the FolderThatIsAFile case creates anything; in the other cases the path is missing.
    if (GetParam().pathIsRegularFile) testing::writeFile(path, "x");

    const auto error =
        GetParam().folderPrimitive ? AtomicFile::syncFolder(path) : AtomicFile::syncFile(path);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, GetParam().expected) << error->description();
    // The path exists afterwards only when the test wrote it, so neither flush created a file or
    // folder.
    EXPECT_EQ(fs::exists(path), GetParam().pathIsRegularFile)
        << "a flush must never create anything";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileSyncFailure,
    ::testing::Values(SyncFailureCase{"MissingFile", false, false, {"open", ENOENT}},
                      SyncFailureCase{"MissingFolder", true, false, {"open folder", ENOENT}},
                      SyncFailureCase{"FolderThatIsAFile", true, true, {"open folder", ENOTDIR}}),
    [](const ::testing::TestParamInfo<SyncFailureCase>& info) {
        return std::string(info.param.name);
    });

TEST(StoreError, DescriptionIsStepThenStrerror) {
    // The format is the step, then " failed: ", then the strerror text for the errno.
    EXPECT_EQ((StoreError{"fsync folder", EIO}).description(),
              "fsync folder failed: Input/output error");
    EXPECT_EQ((StoreError{"rename segment", EXDEV}).description(),
              "rename segment failed: Invalid cross-device link");
}

// --- concurrency ---

// Two writers race on one target while a reader watches it: every read sees one complete
// version (never a mix, never a missing file), both writers always succeed, and no temporary
// file is left behind.
TEST(AtomicFile, ConcurrentWritersNeverLeaveAMixedFile) {
    TestFolder folder;
    const fs::path target = folder / "manifest.json";
    const std::string initial = "initial";
    // The versions differ in prefix and in length (200 KiB versus 150 KiB), so any mix or
    // truncated read equals none of the three accepted values.
    const std::string versionA = "A:" + std::string(200 * 1024, 'a');
    const std::string versionB = "B:" + std::string(150 * 1024, 'b');
    ASSERT_FALSE(AtomicFile::write(initial, target).has_value());

    constexpr int kIterations = 150;
    // Each writer decrements this when its loop ends, and the reader loop stops once it reaches
    // zero.
    std::atomic<int> writersRunning{2};
    std::atomic<int> failures{0};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < kIterations; ++i) {
            // write returns an optional error, which converts to true only when the write failed.
            if (AtomicFile::write(content, target)) failures.fetch_add(1);
        }
        writersRunning.fetch_sub(1);
    };

    int reads = 0;
    int badReads = 0;
    int missing = 0;
    std::thread a(writer, std::cref(versionA));
    std::thread b(writer, std::cref(versionB));
    while (writersRunning.load() > 0) {
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        // An open that fails means the target was absent at that moment. It is counted and the
        // loop retries.
        if (fd < 0) {
            ++missing;
            continue;
        }
        std::string content;
        char buffer[65536];
        ssize_t n;
        // Reads until end of file. The open descriptor keeps one inode even if a rename replaces
        // the target meanwhile, so the content is one version.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        ++reads;
        if (content != initial && content != versionA && content != versionB) ++badReads;
    }
    a.join();
    b.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(missing, 0) << "the target must exist at every moment";
    EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
    const std::string final = testing::readFile(target);
    // The final content belongs to whichever writer renamed last, and that order is not fixed.
    EXPECT_TRUE(final == versionA || final == versionB);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"manifest.json"});
}

}  // namespace
}  // namespace quorel
