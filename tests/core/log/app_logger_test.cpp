/*
 * Checks the file logger end to end, reading the file back after each run. Lines are only checked
 * after flush, which must wait for every line logged before it from any thread. The file rotates
 * into a single ".1" generation once it reaches its byte cap. The tests also cover modes under a
 * zero umask, a logger with no file, the default path below a data home, a shared instance whose
 * data home is fixed by its first use, and a location that cannot be created.
 */
#include "core/log/app_logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "scoped_umask.h"
#include "test_folder.h"

namespace quorel {
namespace {

using testing::readFile;
using testing::TestFolder;
using testing::writeFile;

// Splits on newlines; getline drops the final newline, so a file that ends in one yields no empty
// last entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(AppLogger, LineFormatAndNewlinesFolded) {
    TestFolder folder;
    const auto file = folder / "Logs/quorel.log";  // the folder is created on first write
    AppLogger logger(file, AppLogger::kDefaultMaxBytes);
    logger.info("app", "a\nb");
    logger.warn("capture", "level low");
    logger.error("upload", "x\n\ny");
    logger.flush();
    const auto written = lines(readFile(file));
    ASSERT_EQ(written.size(), 3u);
    // Every line must be an ISO-8601 UTC time with milliseconds in brackets, then the level, then
    // a tag of word characters, then the message.
    const std::regex shape(
        R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[(INFO|WARN|ERROR)\] \[\w+\] .*$)");
    for (const auto& line : written) EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_TRUE(written[0].ends_with("] [INFO] [app] a b"));
    EXPECT_TRUE(written[1].ends_with("] [WARN] [capture] level low"));
    // Each newline becomes one space, so "x\n\ny" ends as "x  y" with two spaces, not one.
    EXPECT_TRUE(written[2].ends_with("] [ERROR] [upload] x  y"));
}

TEST(AppLogger, RotatesBeforeTheLineThatWouldPassTheCap) {
    TestFolder folder;
    const auto file = folder / "quorel.log";
    const auto older = folder / "quorel.log.1";
    writeFile(file, std::string(100, 'x'));
    writeFile(older, "the oldest generation");
    // The existing file already holds 100 bytes, exactly the cap, so the first line rotates it
    // into .1 and the earlier .1 content is discarded.
    AppLogger logger(file, 100);
    logger.info("app", "first after rotation");
    logger.flush();
    EXPECT_EQ(readFile(older), std::string(100, 'x'));
    const auto current = lines(readFile(file));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_TRUE(current[0].ends_with("first after rotation"));

    // Below the cap, lines are appended without rotating.
    logger.info("app", "second");
    logger.flush();
    EXPECT_EQ(lines(readFile(file)).size(), 2u);
    EXPECT_EQ(readFile(older), std::string(100, 'x'));
}

// The log names recordings and servers: its folder and both generations are the user's alone,
// whatever the umask, and a log from before that rule is tightened by its next line.
TEST(AppLogger, TheLogIsPrivateWhetherNewRotatedOrOlder) {
    struct Case {
        const char* name;
        std::optional<std::string> existing;  // the log already there, mode 0644
        std::uint64_t maxBytes;
    };
    // The last case writes 100 bytes against a cap of 100, so its first line takes the rotation
    // path; each case runs in a fresh folder.
    const Case cases[] = {
        {"NewFileInANewFolder", std::nullopt, AppLogger::kDefaultMaxBytes},
        {"OlderWideFile", std::string("an older line\n"), AppLogger::kDefaultMaxBytes},
        {"RotatedAtTheCap", std::string(100, 'x'), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const auto file = folder / "Logs/quorel.log";
        if (c.existing) {
            writeFile(file, *c.existing);
            std::filesystem::permissions(file, std::filesystem::perms(0644));
        }
        // A zero umask would leave new files and folders open to everyone, so the modes checked
        // below can only come from the logger itself.
        const testing::ScopedUmask umask(0);
        AppLogger logger(file, c.maxBytes);
        logger.info("app", "a line");
        logger.flush();
        ASSERT_NE(readFile(file).find("a line"), std::string::npos);
        // The folder mode is checked only when the logger made the folder, not when writeFile did.
        if (!c.existing) {
            EXPECT_EQ(testing::permissionBits(file.parent_path()), 0700u);
        }
        EXPECT_EQ(testing::permissionBits(file), 0600u);
    }
}

TEST(AppLogger, NeverMoreThanTwoGenerations) {
    TestFolder folder;
    const auto file = folder / "quorel.log";
    // Lines of about 55 bytes against a 200-byte cap force many rotations over 100 lines, which is
    // what the two-file count below relies on.
    AppLogger logger(file, 200);
    for (int i = 0; i < 100; ++i) logger.info("app", "line number " + std::to_string(i));
    logger.flush();
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
        EXPECT_TRUE(e.path().filename() == "quorel.log" || e.path().filename() == "quorel.log.1")
            << e.path();
        // A file may pass the cap by at most one line.
        EXPECT_LT(std::filesystem::file_size(e.path()), 200u + 80u);
    }
    EXPECT_EQ(entries, 2u);
    EXPECT_TRUE(readFile(file).find("line number 99") != std::string::npos);
}

TEST(AppLogger, FlushWaitsForEveryLineFromEveryThread) {
    TestFolder folder;
    const auto file = folder / "quorel.log";
    AppLogger logger(file, AppLogger::kDefaultMaxBytes);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads write 500 lines each, 2000 in all; joining them before flush means every
        // line must already be in the file.
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 500; ++i) {
                logger.info("app", "thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    logger.flush();
    const auto written = lines(readFile(file));
    ASSERT_EQ(written.size(), 2000u);
    // Lines never interleave and each thread's lines keep their order.
    std::vector<int> next(4, 0);
    // The thread index is a single digit because t runs from 0 to 3.
    const std::regex shape(R"(.*\] thread (\d) line (\d+)$)");
    for (const auto& line : written) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[static_cast<std::size_t>(t)]++);
    }
}

TEST(AppLogger, WithoutAFileAcceptsCallsAndWritesNothing) {
    AppLogger logger(std::nullopt, 100);
    logger.info("app", "nowhere");
    logger.flush();
    EXPECT_FALSE(logger.logPath().has_value());
    EXPECT_FALSE(logger.logsDirectory().has_value());
}

TEST(AppLogger, DefaultLocationIsUnderTheDataHome) {
    TestFolder folder;
    // defaultPath creates the Quorel/Logs folder below the data home as well as returning the
    // path; with no data home it returns nothing.
    const auto path = AppLogger::defaultPath(folder.path());
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, folder.path() / "Quorel/Logs/quorel.log");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Quorel/Logs"));
    EXPECT_FALSE(AppLogger::defaultPath(std::nullopt).has_value());
}

TEST(AppLogger, TheSharedLoggerWritesBelowTheDataHomeSetBeforeItsFirstUse) {
    TestFolder folder;
    // Setting a data home creates nothing; the first call to shared() fixes the instance and its
    // folder, so the later "second" home is never used or created.
    AppLogger::setSharedDataHome(folder / "first");
    EXPECT_FALSE(std::filesystem::exists(folder / "first")) << "nothing is created before a use";
    AppLogger& shared = AppLogger::shared();
    AppLogger::setSharedDataHome(folder / "second");
    EXPECT_EQ(&AppLogger::shared(), &shared);
    AppLogger::shared().info("app", "shared line");
    AppLogger::shared().flush();
    ASSERT_EQ(shared.logPath(), std::optional(folder / "first/Quorel/Logs/quorel.log"));
    EXPECT_TRUE(readFile(*shared.logPath()).ends_with("] [INFO] [app] shared line\n"));
    EXPECT_FALSE(std::filesystem::exists(folder / "second"));
}

TEST(AppLogger, AnUnwritableLocationLosesLinesQuietly) {
    TestFolder folder;
    writeFile(folder / "blocker", "a file where the log folder should be");
    // The log folder cannot be made where a plain file stands; logging and flush still return, and
    // the blocking file keeps its content.
    AppLogger logger(folder / "blocker/quorel.log", 100);
    logger.info("app", "lost");
    logger.flush();
    EXPECT_EQ(readFile(folder / "blocker"), "a file where the log folder should be");
}

}  // namespace
}  // namespace quorel
