/*
 * Finds or creates the recordings folder under the XDG data home and measures the free space on
 * its volume.
 */
#include "platform/recordings_location.h"

#include <sys/statvfs.h>

#include <limits>
#include <system_error>

#include "core/storage/private_files.h"
#include "platform/xdg_directories.h"

namespace quorel {

Expected<std::filesystem::path, std::string> RecordingsLocation::root() {
    auto base = XdgDirectories::dataHome();
    if (!base) {
        return std::string(
            "The data folder could not be found (neither XDG_DATA_HOME nor HOME is set).");
    }
    std::filesystem::path folder = *base / "Quorel" / "Recordings";
    // An error from creating the folder ends here, with the folder's path in the message.
    std::error_code error = PrivateFiles::createFolders(folder);
    if (error) {
        return "The recordings folder " + folder.string() +
               " could not be created: " + error.message() + ".";
    }
    // A failed check also lands here and is reported as "is not a folder".
    if (!std::filesystem::is_directory(folder, error)) {
        return "The recordings folder " + folder.string() + " is not a folder.";
    }
    return folder;
}

std::optional<std::int64_t> RecordingsLocation::availableBytes(
    const std::filesystem::path& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    std::uint64_t bytes = 0;
    // Example: 2^40 blocks of 2^24 bytes overflows 64 bits. That product, like any product above
    // the int64 maximum, is reported as that maximum.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail),
                               static_cast<std::uint64_t>(info.f_frsize), &bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(bytes);
}

}  // namespace quorel
