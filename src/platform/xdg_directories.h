#pragma once

#include <filesystem>
#include <optional>

namespace quorel {

// The freedesktop base directories. Every per-user file Quorel keeps lives below one of them.
class XdgDirectories {
  public:
    // $XDG_DATA_HOME, or $HOME/.local/share; absent when neither can be determined.
    static std::optional<std::filesystem::path> dataHome();
    // $XDG_CONFIG_HOME, or $HOME/.config.
    static std::optional<std::filesystem::path> configHome();
    // $XDG_RUNTIME_DIR when set and absolute; absent otherwise.
    static std::optional<std::filesystem::path> runtimeDir();

    // dataHome()/"Quorel", created with intermediate folders. Absent when there is no data home
    // or the folder cannot be created.
    static std::optional<std::filesystem::path> appDataFolder();
};

}  // namespace quorel
