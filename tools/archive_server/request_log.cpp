/*
 * Writes the server's log as single lines, each prefixed with a UTC timestamp. request formats an
 * Entry and note takes free text; both go through line, which cuts the text, takes the lock,
 * rotates if needed, writes and flushes. open either wraps standard error or opens the named file,
 * seeding the running size from the file's current length. rotate swaps in a fresh file while line
 * holds the lock.
 */
#include "archive_server/request_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace quorel::archive_server {
namespace {

// Seconds from strftime plus milliseconds, in the form YYYY-MM-DDTHH:MM:SS.mmmZ; both parts come
// from one clock reading, so they always agree.
std::string now() {
    const auto time = std::chrono::system_clock::now();
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ",
                  static_cast<int>(milliseconds % 1000));
    return text;
}

// Visible ASCII as is, every other byte as %XX; at most `limit` characters, then "...".
std::string printable(std::string_view raw, std::size_t limit = 256) {
    std::string text;
    for (const char c : raw) {
        if (text.size() >= limit) {
            text += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            text.push_back(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            text += escape;
        }
    }
    return text.empty() ? "-" : text;
}

std::string printablePath(std::string_view target) {
    // Drops everything from the first '?', so query strings never reach the log.
    return printable(target.substr(0, target.find('?')));
}

}  // namespace

std::FILE* RequestLog::openFile(const std::filesystem::path& file) {
    // The log names the recordings stored here: private to the server's user (0600).
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The mode given to open applies only when the file is created and is reduced by the umask;
    // fchmod sets 0600 on an existing file too.
    if (fd >= 0) ::fchmod(fd, 0600);
    std::FILE* handle = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (!handle) {
        // errno is saved before close, which may change it, so the message names the original
        // failure.
        const int code = errno;
        if (fd >= 0) ::close(fd);
        errno = code;
        throw std::runtime_error("cannot open the log file " + file.string() + ": " +
                                 std::strerror(errno));
    }
    return handle;
}

std::shared_ptr<RequestLog> RequestLog::open(const std::filesystem::path& file,
                                             std::uint64_t maxFileBytes) {
    if (file == "-") return std::shared_ptr<RequestLog>(new RequestLog(stderr, false));
    std::shared_ptr<RequestLog> log(new RequestLog(openFile(file), true));
    log->path_ = file;
    log->maxFileBytes_ = maxFileBytes;
    // Seeding written_ from the file's size makes a restarted server count the lines already in
    // the file toward the limit.
    struct stat status {};
    if (::fstat(::fileno(log->file_), &status) == 0)
        log->written_ = static_cast<std::uint64_t>(status.st_size);
    return log;
}

RequestLog::~RequestLog() {
    if (owned_) std::fclose(file_);
}

void RequestLog::request(const Entry& entry) {
    std::string text = now() + " " + printable(entry.remote) + " " + printable(entry.method, 16) +
                       " " + printablePath(entry.target) + " " + entry.status +
                       " in=" + std::to_string(entry.bytesIn) +
                       " out=" + std::to_string(entry.bytesOut);
    if (!entry.fault.empty()) text += " fault=" + entry.fault;
    line(text);
}

void RequestLog::note(std::string_view text) {
    line(now() + " " + std::string(text));
}

void RequestLog::line(std::string text) {
    // Cut to 509 characters plus "...", so each line with its newline is at most 513 bytes.
    if (text.size() > maxLineBytes) text = text.substr(0, maxLineBytes - 3) + "...";
    const std::lock_guard guard(mutex_);
    // Rotates only for a named file that already holds something. With a 100-byte limit and 95
    // bytes written, a 10-byte line (11 with its newline) rotates first. A single line longer than
    // the limit is still written to an empty file.
    if (!path_.empty() && written_ + text.size() + 1 > maxFileBytes_ && written_ > 0) rotate();
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
    written_ += text.size() + 1;
}

// The current file becomes "<file>.1" and a new one is started; when that fails, the log goes on
// in the file it has (a log must never stop the server).
void RequestLog::rotate() {
    std::error_code error;
    std::filesystem::path older = path_;
    older += ".1";
    std::filesystem::rename(path_, older, error);
    if (error) return;
    try {
        // The new file is opened before the old one is closed, so file_ always points at an open
        // stream; if opening throws, the old handle stays in use.
        std::FILE* fresh = openFile(path_);
        std::fclose(file_);
        file_ = fresh;
        written_ = 0;
    } catch (const std::exception&) {
    }
}

}  // namespace quorel::archive_server
