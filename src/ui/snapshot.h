#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/expected.h"
#include "core/util/main_loop.h"

namespace quorel {

// The snapshot mode's renderings, a documentation aid: the menu in each preview state, the
// recording pill, each step of the setup window and each tab of the settings, each in a light
// and a dark appearance, as PNG files. Needs a QApplication (an off-screen one does).
struct Snapshot {
    // Writes every file into `folder` (created when missing); returns the files' names, or what
    // failed.
    static Expected<std::vector<std::string>, std::string> render(
        const std::filesystem::path& folder, MainLoop& loop);
};

}  // namespace quorel
