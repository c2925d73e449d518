#pragma once

#include <filesystem>

namespace quorel {

// `quorel --snapshot DIR`: renders the interface's previews into DIR without a display (Qt's
// off-screen platform) and prints each file written. Exit 0, or 1 with the reason on standard
// error when a file cannot be written.
struct SnapshotCommand {
    static int run(const std::filesystem::path& folder);
};

}  // namespace quorel
