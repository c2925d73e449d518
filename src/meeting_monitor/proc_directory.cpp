/*
 * Reads per-process facts from a directory tree shaped like /proc, where each process has a
 * subdirectory named by its decimal pid. Each accessor refuses pids below 1 up front, builds its
 * path through entry(), and returns nullopt on any read failure rather than an error.
 * parentPidFromStat is static and takes the text of a stat file, so it can be used without
 * touching the filesystem.
 */
#include "meeting_monitor/proc_directory.h"

#include <unistd.h>

#include <charconv>
#include <string_view>

#include "core/util/file_bytes.h"

namespace quorel {

namespace {

// Any read error becomes nullopt; its detail is dropped.
std::optional<std::string> readText(const std::filesystem::path& path) {
    auto bytes = FileBytes::read(path);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

}  // namespace

ProcDirectory::ProcDirectory(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path ProcDirectory::entry(std::int32_t pid) const {
    // For root "/proc" and pid 42 this gives "/proc/42".
    return root_ / std::to_string(pid);
}

std::optional<std::string> ProcDirectory::executablePath(std::int32_t pid) const {
    // Pid 0 and negative pids never name a process directory, so they are refused without a
    // filesystem call.
    if (pid < 1) return std::nullopt;
    char buffer[4096];
    const ssize_t length = ::readlink((entry(pid) / "exe").c_str(), buffer, sizeof buffer);
    // readlink does not add a terminating NUL and truncates without saying so, so a length that
    // fills the whole buffer is refused along with errors and empty results.
    if (length < 1 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(length));
    // A link such as "/usr/bin/app (deleted)" becomes "/usr/bin/app"; a text that is only the mark
    // is kept whole because of the strict comparison.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

std::optional<std::int32_t> ProcDirectory::parentPid(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    const auto stat = readText(entry(pid) / "stat");
    if (!stat) return std::nullopt;
    return parentPidFromStat(*stat);
}

std::optional<std::string> ProcDirectory::controlGroups(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    return readText(entry(pid) / "cgroup");
}

std::optional<std::string> ProcDirectory::flatpakInfo(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    return readText(entry(pid) / "root" / ".flatpak-info");
}

std::optional<std::int32_t> ProcDirectory::parentPidFromStat(const std::string& stat) {
    // Searching from the end matters: in "123 (a) b) S 7 ..." the last ')' is the one that closes
    // the command name.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    // " S PPID ...": skip the state field.
    const auto skipBlanks = [&] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    };
    skipBlanks();
    const auto stateEnd = rest.find(' ');
    // A missing blank after the state, or an empty state field, means the text is not shaped like
    // stat.
    if (stateEnd == std::string_view::npos || stateEnd == 0) return std::nullopt;
    rest.remove_prefix(stateEnd);
    skipBlanks();
    std::int32_t parent = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    // From " S 7 0 ..." this reads 7 once the state is skipped; text with no digits, or a number
    // too large for int32, is refused.
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    // The number must end at the end of the text, at a blank or at a newline, so "7x" is refused
    // rather than read as 7.
    if (end != rest.data() + rest.size() && *end != ' ' && *end != '\n') return std::nullopt;
    return parent;
}

}  // namespace quorel
