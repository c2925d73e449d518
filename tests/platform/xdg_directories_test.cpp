/*
 * Checks how XdgDirectories resolves the XDG data, config and runtime locations from environment
 * variables and how it creates the application's data folder. Absolute values are used as given.
 * Unset, empty or relative values make data and config fall back to folders under HOME, and leave
 * the runtime directory with no value. The data folder is expected under the data home, created
 * with any missing parents, and absent when a plain file stands where it would go.
 */
#include "platform/xdg_directories.h"

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "test_folder.h"

namespace quorel {
namespace {

using testing::ScopedEnv;
using testing::TestFolder;

TEST(XdgDirectories, EnvironmentOrHomeFallbacks) {
    // A null pointer is handed to ScopedEnv as is; optional expectations let an absent directory
    // compare as std::nullopt.
    struct Case {
        const char* data;
        const char* config;
        const char* runtime;
        const char* home;
        std::optional<std::string> expectData, expectConfig, expectRuntime;
    };
    const std::vector<Case> cases = {
        {"/x/data", "/x/config", "/run/user/7", "/home/u", "/x/data", "/x/config", "/run/user/7"},
        {nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/share", "/home/u/.config",
         std::nullopt},
        // Relative values are invalid and ignored.
        {"rel/data", "", "rel", "/home/u", "/home/u/.local/share", "/home/u/.config", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv data("XDG_DATA_HOME", c.data), config("XDG_CONFIG_HOME", c.config),
            runtime("XDG_RUNTIME_DIR", c.runtime), home("HOME", c.home);
        // Turns the optional path into an optional string so EXPECT_EQ can compare it with the
        // case and print both.
        auto path = [](const std::optional<std::filesystem::path>& p) {
            return p ? std::optional<std::string>(p->string()) : std::nullopt;
        };
        EXPECT_EQ(path(XdgDirectories::dataHome()), c.expectData);
        EXPECT_EQ(path(XdgDirectories::configHome()), c.expectConfig);
        EXPECT_EQ(path(XdgDirectories::runtimeDir()), c.expectRuntime);
    }
}

TEST(XdgDirectories, AppDataFolderIsCreated) {
    TestFolder folder;
    // "deep/share" does not exist yet, so appDataFolder must create the intermediate folders as
    // well as the Quorel folder.
    ScopedEnv data("XDG_DATA_HOME", (folder / "deep/share").c_str());
    const auto app = XdgDirectories::appDataFolder();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(*app, folder / "deep/share/Quorel");
    EXPECT_TRUE(std::filesystem::is_directory(*app));
}

TEST(XdgDirectories, AppDataFolderAbsentWhenItCannotBeCreated) {
    TestFolder folder;
    testing::writeFile(folder / "file", "not a folder");
    // XDG_DATA_HOME points at a regular file, so no folder can be made below it and an empty
    // optional is expected.
    ScopedEnv data("XDG_DATA_HOME", (folder / "file").c_str());
    EXPECT_FALSE(XdgDirectories::appDataFolder().has_value());
}

}  // namespace
}  // namespace quorel
