/*
 * Keeps this program's XDG autostart entry in step with a switch. The constructor takes the config
 * folder and the program path, then reads the file's current state into status_. readStatus parses
 * the file with DesktopEntry and compares the first argument of its Exec command with the program
 * path. setEnabled writes or removes the file, records the outcome in lastError_ and the logger,
 * then reads the status back, so status() reports what is on disk rather than what was asked for.
 */
#include "platform/autostart_launch_at_login.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/log/app_logger.h"
#include "core/storage/atomic_file.h"
#include "core/util/file_bytes.h"
#include "platform/desktop_entry.h"
#include "platform/xdg_directories.h"

namespace quorel {
namespace {

// Goes only into lastError_, the text shown to the user; the log line uses its own wording.
constexpr std::string_view kErrorPrefix = "Could not update Launch at Login: ";

}  // namespace

AutostartLaunchAtLogin::AutostartLaunchAtLogin(std::optional<std::filesystem::path> configHome,
                                               std::optional<std::filesystem::path> executable,
                                               AppLogger& logger)
    : configHome_(std::move(configHome)), executable_(std::move(executable)), logger_(logger) {
    // Reading at once makes status() meaningful before any refresh or setEnabled call.
    refresh();
}

AutostartLaunchAtLogin::AutostartLaunchAtLogin()
    : AutostartLaunchAtLogin(XdgDirectories::configHome(), runningExecutable(),
                             AppLogger::shared()) {}

std::optional<std::filesystem::path> AutostartLaunchAtLogin::runningExecutable() {
    std::error_code error;
    // A failing read, or a relative result, leaves the login item unavailable.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) return std::nullopt;
    // A program file replaced while running (an update) shows as "<path> (deleted)"; the entry
    // has to name the path, where the new program now is.
    constexpr std::string_view kDeleted = " (deleted)";
    std::string text = path.string();
    // The size test keeps a path made only of the suffix from being cut to nothing; "/opt/q/quorel
    // (deleted)" becomes "/opt/q/quorel".
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
        text.resize(text.size() - kDeleted.size());
        return std::filesystem::path(text);
    }
    return path;
}

std::string AutostartLaunchAtLogin::entryText(const std::filesystem::path& executable) {
    // Exec is built by execValue, so a path with blanks or '%' survives quoting and is read back
    // by readStatus as the same single argument.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorel\n"
           "Comment=Records meetings and archives them\n"
           "Exec=" +
           DesktopEntry::execValue({executable.string()}) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> AutostartLaunchAtLogin::entryPath() const {
    if (!configHome_) return std::nullopt;
    return *configHome_ / "autostart" / kFileName;
}

void AutostartLaunchAtLogin::refresh() {
    status_ = readStatus();
}

LaunchAtLogin::Status AutostartLaunchAtLogin::readStatus() const {
    const auto path = entryPath();
    // Without either path no entry can be located or matched, so the item is unavailable rather
    // than off.
    if (!path || !executable_) return Status::unavailable;
    // Unreadable (missing, a folder, no permission) counts as not registered.
    const auto text = FileBytes::read(*path);
    if (!text) return Status::notRegistered;
    // Only the exact raw value "true" switches the entry off; "True", or a missing key, does not.
    if (DesktopEntry::value(*text, "Hidden") == "true") return Status::notRegistered;
    if (DesktopEntry::value(*text, "X-GNOME-Autostart-enabled") == "false") {
        return Status::notRegistered;
    }
    const auto exec = DesktopEntry::value(*text, "Exec");
    const auto arguments = exec ? DesktopEntry::execArguments(*exec) : std::nullopt;
    // Only the first argument is compared, as a string, with the stored path; arguments after it
    // do not matter. An Exec with an unclosed quote parses to nothing and counts as not
    // registered.
    if (!arguments || arguments->empty() || arguments->front() != executable_->string()) {
        return Status::notRegistered;
    }
    return Status::enabled;
}

void AutostartLaunchAtLogin::setEnabled(bool on) {
    std::optional<std::string> failure;
    if (!configHome_) {
        failure = "there is no config folder (neither XDG_CONFIG_HOME nor HOME is set)";
    } else if (!executable_) {
        failure = "the program's own path cannot be read from /proc/self/exe";
    } else {
        // Both helpers dereference entryPath() and executable_, which is valid only after the two
        // checks above.
        failure = on ? write() : remove();
    }
    if (failure) {
        lastError_ = std::string(kErrorPrefix) + *failure;
        logger_.warn("lifecycle", "Launch at Login error: " + *failure);
    } else {
        lastError_.reset();
        logger_.info("lifecycle", std::string("Launch at Login set to ") + (on ? "true" : "false"));
    }
    // The status is read again even after a failure, so a half-done write or removal shows as it
    // is on disk.
    refresh();
}

std::optional<std::string> AutostartLaunchAtLogin::write() const {
    const auto path = *entryPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return "create folder failed: " + error.message();
    if (const auto failure = AtomicFile::write(entryText(*executable_), path)) {
        return failure->description();
    }
    return std::nullopt;
}

std::optional<std::string> AutostartLaunchAtLogin::remove() const {
    // ENOENT counts as success, because disabling an entry that is not there already leaves the
    // wanted state.
    if (::unlink(entryPath()->c_str()) != 0 && errno != ENOENT) {
        return std::string("unlink failed: ") + std::strerror(errno);
    }
    // Best effort: were the removal lost in a power cut, the entry would only come back.
    AtomicFile::syncFolder(entryPath()->parent_path());
    return std::nullopt;
}

}  // namespace quorel
