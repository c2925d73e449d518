/*
 * Tests FileBytes::read in a private temporary folder per test. It covers whole files at sizes
 * around its buffer boundaries, a FIFO whose length cannot be known in advance, and failures that
 * report both the step that failed and its errno.
 */
#include "core/util/file_bytes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

namespace quorel {
namespace {

class FileBytesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "file-bytes-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder, so it needs the writable
        // buffer of pattern rather than a temporary copy.
        folder = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

// Sizes around the first read's buffer and the chunk the buffer grows by.
TEST_F(FileBytesTest, ReadsAWholeFileOfAnySize) {
    for (const std::size_t size : {0u, 1u, 4095u, 65535u, 65536u, 65537u, 360'001u}) {
        std::string content(size, '\0');
        // Bytes follow (i * 131) % 251 and include zeros. For example, i = 2 gives 11. A chunk
        // read twice or out of place therefore shows up as a mismatch.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) % 251);
        const auto path = folder / ("f" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << content;
        const auto read = FileBytes::read(path);
        ASSERT_TRUE(read.ok()) << size;
        EXPECT_EQ(read.value(), content) << size;
    }
}

// Files whose length is not known ahead (here a pipe's) are read to their end all the same.
TEST_F(FileBytesTest, ReadsToTheEndWhenTheLengthIsUnknown) {
    const auto fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string content(100'000, 'q');
    // Opening a FIFO for writing blocks until a reader opens it, so the writer must run on its own
    // thread while read runs here; it is joined only after read returns.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
    const auto read = FileBytes::read(fifo);
    writer.join();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), content);
}

TEST_F(FileBytesTest, NamesTheStepThatFailed) {
    const auto missing = FileBytes::read(folder / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().step, "open");
    EXPECT_EQ(missing.error().code, ENOENT);
    // Opening a directory succeeds, so the failure is reported at the read step with EISDIR rather
    // than at open.
    const auto aFolder = FileBytes::read(folder);
    ASSERT_FALSE(aFolder.ok());
    EXPECT_EQ(aFolder.error().step, "read");
    EXPECT_EQ(aFolder.error().code, EISDIR);
}

}  // namespace
}  // namespace quorel
