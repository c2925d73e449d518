/*
 * Tests AutostartLaunchAtLogin, which turns start at login on by writing a desktop entry into the
 * autostart folder under a config home, turns it off by removing that entry, and reports a status
 * read from the entry. Each test builds instances from a temporary config home and an executable
 * path with blanks and quotes, plus a logger writing into the same folder. The tests then check
 * the file written, the status seen by the same and by a fresh instance, the error kept from the
 * last call, and the lines logged. status() keeps what was read at construction, at refresh() or
 * at the last setEnabled until one of these runs again.
 */
#include "platform/autostart_launch_at_login.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log/app_logger.h"
#include "platform/desktop_entry.h"
#include "scoped_env.h"
#include "test_folder.h"

namespace quorel {
namespace {

using Status = LaunchAtLogin::Status;
using testing::readFile;
using testing::TestFolder;
using testing::writeFile;

// Members are initialised in declaration order, so folder must stay first: configHome, executable,
// entry and the logger's file are all built from it.
class AutostartLaunchAtLoginTest : public ::testing::Test {
  protected:
    TestFolder folder;
    // The space in the name makes the entry's own path contain a blank as well.
    std::filesystem::path configHome = folder / "config home";
    // Blanks and a quote in the path: the Exec line has to quote and escape it.
    std::filesystem::path executable = folder / "My Apps" / "quorel \"beta\"";
    // The expected entry location, <config home>/autostart/quorel.desktop, which the first test
    // compares against entryPath().
    std::filesystem::path entry = configHome / "autostart" / "quorel.desktop";
    // The logger writes into the test folder; log() flushes it first so that lines still buffered
    // are read as well.
    AppLogger logger{folder / "quorel.log", AppLogger::kDefaultMaxBytes};

    // Each call builds a new instance, so calling make() a second time acts as another reader that
    // reads the file afresh.
    AutostartLaunchAtLogin make() { return AutostartLaunchAtLogin(configHome, executable, logger); }

    std::string log() {
        logger.flush();
        return readFile(folder / "quorel.log");
    }

    // Lists every name in the autostart folder, so a test can check that a write, successful or
    // failed, leaves nothing beside the entry. directory_iterator throws if the folder does not
    // exist.
    std::vector<std::string> autostartFolder() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(entry.parent_path())) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }
};

TEST_F(AutostartLaunchAtLoginTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto item = make();
    EXPECT_EQ(item.entryPath(), entry);
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_EQ(item.lastError(), std::nullopt);

    item.setEnabled(true);
    EXPECT_EQ(item.status(), Status::enabled);
    EXPECT_EQ(item.lastError(), std::nullopt);
    // Each quote in the path is escaped twice, once for Exec quoting and once for the string
    // value, so `"beta"` is written as `\\"beta\\"` inside the quoted path. The C++ literal
    // `\\\\\"` produces those three characters.
    const std::string exec =
        "Exec=\"" + (folder / "My Apps").string() + "/quorel \\\\\"beta\\\\\"\"\n";
    EXPECT_EQ(readFile(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quorel\n"
              "Comment=Records meetings and archives them\n" +
                  exec +
                  "Terminal=false\n"
                  "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostartFolder(), std::vector<std::string>{"quorel.desktop"});
    // Another reader (the next start of the program) sees it too.
    EXPECT_EQ(make().status(), Status::enabled);

    // Enabling again while already enabled is accepted and leaves the status at enabled.
    item.setEnabled(true);
    EXPECT_EQ(item.status(), Status::enabled);

    item.setEnabled(false);
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_EQ(item.lastError(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Nothing to remove is no failure.
    item.setEnabled(false);
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_EQ(item.lastError(), std::nullopt);

    // Each setEnabled call logs its value at INFO under the lifecycle category; the test only
    // checks that both lines are present.
    const std::string text = log();
    EXPECT_NE(text.find("[INFO] [lifecycle] Launch at Login set to true\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[INFO] [lifecycle] Launch at Login set to false\n"), std::string::npos)
        << text;
}

// An entry counts as ours only if the Exec in the Desktop Entry group parses to arguments that
// start with this executable, and the entry is not switched off by Hidden=true or
// X-GNOME-Autostart-enabled=false in that group.
TEST_F(AutostartLaunchAtLoginTest, StatusOfAnEntryFoundInPlace) {
    const std::string ours = AutostartLaunchAtLogin::entryText(executable);
    struct Case {
        std::string name;
        std::string text;
        Status expected;
    };
    // An unquoted path with blanks splits into several arguments and an unclosed quote does not
    // parse, so both cases read as not registered. The same applies to an empty file and to an
    // entry with no Exec.
    const std::vector<Case> cases = {
        {"ours", ours, Status::enabled},
        {"ours with arguments",
         "[Desktop Entry]\nExec=" + DesktopEntry::execValue({executable.string(), "--x"}) + "\n",
         Status::enabled},
        {"explicitly shown", ours + "Hidden=false\n", Status::enabled},
        {"hidden by the user", ours + "Hidden=true\n", Status::notRegistered},
        {"switched off by the desktop",
         "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=" +
             DesktopEntry::execValue({executable.string()}) + "\n",
         Status::notRegistered},
        {"hidden only in another group", ours + "[Desktop Action x]\nHidden=true\n",
         Status::enabled},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/quorel\n", Status::notRegistered},
        {"our path unquoted", "[Desktop Entry]\nExec=" + executable.string() + "\n",
         Status::notRegistered},
        {"open quote", "[Desktop Entry]\nExec=\"" + executable.string() + "\n",
         Status::notRegistered},
        {"no Exec", "[Desktop Entry]\nType=Application\n", Status::notRegistered},
        {"empty", "", Status::notRegistered},
    };
    // Every case is enabled and then disabled through the same instance. This shows that enabling
    // replaces any existing text with exactly entryText, and that disabling removes the file even
    // when it was not ours.
    for (const auto& c : cases) {
        writeFile(entry, c.text);
        auto item = make();
        EXPECT_EQ(item.status(), c.expected) << c.name;
        // Enabling makes it ours whatever it was; disabling removes it.
        item.setEnabled(true);
        EXPECT_EQ(item.status(), Status::enabled) << c.name;
        EXPECT_EQ(readFile(entry), ours) << c.name;
        item.setEnabled(false);
        EXPECT_FALSE(std::filesystem::exists(entry)) << c.name;
    }
}

// Writing the file behind an existing instance leaves its status unchanged until refresh() reads
// the file again, and the same holds for removing it.
TEST_F(AutostartLaunchAtLoginTest, RefreshSeesChangesMadeMeanwhile) {
    auto item = make();
    writeFile(entry, AutostartLaunchAtLogin::entryText(executable));
    EXPECT_EQ(item.status(), Status::notRegistered);
    item.refresh();
    EXPECT_EQ(item.status(), Status::enabled);
    std::filesystem::remove(entry);
    item.refresh();
    EXPECT_EQ(item.status(), Status::notRegistered);
}

TEST_F(AutostartLaunchAtLoginTest, AFailureLeavesTheEntryAndTheStatusAsTheyWere) {
    const std::string prefix = "Could not update Launch at Login: ";
    {
        // The config folder is a file: the autostart folder cannot be made.
        writeFile(configHome, "not a folder");
        auto item = make();
        item.setEnabled(true);
        EXPECT_EQ(item.status(), Status::notRegistered);
        ASSERT_TRUE(item.lastError());
        // rfind(text, 0) == 0 is a prefix test. The rest of the message comes from the system and
        // may vary, so only the prefix is checked.
        EXPECT_EQ(item.lastError()->rfind(prefix + "create folder failed: ", 0), 0u)
            << *item.lastError();
        // Clears the file so that the next block can create the config folder.
        std::filesystem::remove(configHome);
    }
    {
        // Something that is not a file stands where the entry goes (also refused to root, which
        // folder permissions would not stop).
        std::filesystem::create_directories(entry / "inside");
        auto item = make();
        item.setEnabled(true);
        EXPECT_EQ(item.status(), Status::notRegistered);
        EXPECT_EQ(item.lastError(), prefix + "rename failed: " + std::strerror(EISDIR));
        // After the failed rename only the folder named quorel.desktop is left, with no temporary
        // file beside it.
        EXPECT_EQ(autostartFolder(), std::vector<std::string>{"quorel.desktop"});
        item.setEnabled(false);
        // lastError is replaced by the disable call's own failure rather than keeping the enable
        // error.
        EXPECT_EQ(item.lastError(), prefix + "unlink failed: " + std::strerror(EISDIR));
        EXPECT_TRUE(std::filesystem::is_directory(entry));
        // The error belongs to the last call only.
        std::filesystem::remove_all(entry);
        // A successful call resets lastError to nullopt.
        item.setEnabled(true);
        EXPECT_EQ(item.lastError(), std::nullopt);
        EXPECT_EQ(item.status(), Status::enabled);
    }
    // Failures are also logged at WARN under the lifecycle category with only the detail; the
    // "Could not update" prefix is not part of the log line.
    const std::string text = log();
    EXPECT_NE(text.find("[WARN] [lifecycle] Launch at Login error: unlink failed: "),
              std::string::npos)
        << text;
}

// Without a config home or an executable path, the status is unavailable and stays so after
// enabling. Enabling then only sets lastError.
TEST_F(AutostartLaunchAtLoginTest, UnavailableWithoutAConfigFolderOrTheProgramsPath) {
    std::vector<AutostartLaunchAtLogin> items;
    items.emplace_back(std::nullopt, executable, logger);
    items.emplace_back(configHome, std::nullopt, logger);
    for (auto& item : items) {
        EXPECT_EQ(item.status(), Status::unavailable);
        item.setEnabled(true);
        EXPECT_EQ(item.status(), Status::unavailable);
        ASSERT_TRUE(item.lastError());
        EXPECT_EQ(item.lastError()->rfind("Could not update Launch at Login: ", 0), 0u);
    }
    // With no config home there is no place for the entry, so entryPath() has no value.
    EXPECT_EQ(items[0].entryPath(), std::nullopt);
    // The second instance has a config home but no executable, and its enable attempt still
    // created nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(configHome));
}

// The default constructor takes the config home from XDG_CONFIG_HOME, which ScopedEnv sets for
// this test's scope, and takes the executable from the running program.
TEST_F(AutostartLaunchAtLoginTest, ByDefaultTheRunningProgramInTheUsersConfigFolder) {
    testing::ScopedEnv config("XDG_CONFIG_HOME", configHome.c_str());
    AutostartLaunchAtLogin item;
    EXPECT_EQ(item.entryPath(), entry);
    // program_invocation_name is glibc's argv[0]; canonical turns it into an absolute path with
    // symlinks resolved, which is what runningExecutable is expected to return.
    EXPECT_EQ(AutostartLaunchAtLogin::runningExecutable(),
              std::filesystem::canonical(program_invocation_name));
    item.setEnabled(true);
    EXPECT_EQ(readFile(entry), AutostartLaunchAtLogin::entryText(
                                   std::filesystem::canonical(program_invocation_name)));
    EXPECT_EQ(item.status(), Status::enabled);
}

}  // namespace
}  // namespace quorel
