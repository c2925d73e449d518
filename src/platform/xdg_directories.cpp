/*
 * Resolves the per-user base folders and creates the application's data folder. Each lookup takes
 * an absolute environment value first, else joins a relative fallback to the home folder. The home
 * folder itself comes from HOME, or else from the password database. The runtime folder has no
 * fallback.
 */
#include "platform/xdg_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/storage/private_files.h"

namespace quorel {
namespace {

std::optional<std::filesystem::path> homeFolder() {
    // Only absolute values count; an empty or relative HOME falls through to the password entry.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    if (const passwd* entry = getpwuid(getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return std::filesystem::path(entry->pw_dir);
    }
    return std::nullopt;
}

// Relative values are invalid under the XDG base directory rules and are ignored.
std::optional<std::filesystem::path> fromEnvironment(const char* name, const char* fallback) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    // runtimeDir passes null, so an unset or relative XDG_RUNTIME_DIR yields nothing rather than a
    // path under home.
    if (fallback == nullptr) return std::nullopt;
    auto home = homeFolder();
    if (!home) return std::nullopt;
    return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> XdgDirectories::dataHome() {
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> XdgDirectories::configHome() {
    return fromEnvironment("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> XdgDirectories::runtimeDir() {
    return fromEnvironment("XDG_RUNTIME_DIR", nullptr);
}

std::optional<std::filesystem::path> XdgDirectories::appDataFolder() {
    auto base = dataHome();
    if (!base) return std::nullopt;
    std::filesystem::path folder = *base / "Quorel";
    std::error_code error = PrivateFiles::createFolders(folder);
    // The folder is checked after creation, so a file already at that path, or a failed check,
    // yields nothing.
    if (error || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

}  // namespace quorel
