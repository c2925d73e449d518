/*
 * Logs asynchronously to a file. enqueue formats a line on the caller's thread and pushes it onto
 * a queue guarded by mutex_. One worker thread, started by the constructor, pops lines in order
 * and appends each to the file, rotating the file once it reaches the size cap. The counters
 * enqueued_ and written_ let flush() wait on drained_ until every line queued before the call has
 * been handled. A process-wide instance is created lazily inside a holder that is never freed,
 * together with the data folder that was set when it was first created.
 */
#include "core/log/app_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/storage/private_files.h"
#include "core/util/file_bytes.h"
#include "core/util/iso_date.h"

namespace quorel {
namespace {

// The process-wide logger and the folder it writes below. Deliberately never destroyed: lines may
// be logged from other static destructors and detached threads until the very end of the process.
// flush() before exit writes them all.
struct SharedLogger {
    std::mutex mutex;
    std::optional<std::filesystem::path> dataHome;
    AppLogger* logger = nullptr;
};

SharedLogger& sharedLogger() {
    // Allocated with new and never deleted, so the mutex and logger outlive every static
    // destructor.
    static auto* shared = new SharedLogger;
    return *shared;
}

}  // namespace

AppLogger::AppLogger(std::optional<std::filesystem::path> filePath, std::uint64_t maxBytes)
    : filePath_(std::move(filePath)), maxBytes_(maxBytes) {
    // Without a path no worker starts, and enqueue and flush return at once.
    if (filePath_) worker_ = std::thread([this] { run(); });
}

AppLogger::~AppLogger() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the lock so the worker cannot miss it between checking its
        // predicate and going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // The worker drains every pending line before it exits, so destroying the logger writes out
    // the whole queue.
    if (worker_.joinable()) worker_.join();
}

AppLogger& AppLogger::shared() {
    SharedLogger& shared = sharedLogger();
    std::lock_guard lock(shared.mutex);
    if (shared.logger == nullptr) {
        // Created once, with the data folder set at that moment. Later setSharedDataHome calls do
        // not change its file.
        shared.logger = new AppLogger(defaultPath(shared.dataHome), kDefaultMaxBytes);
    }
    return *shared.logger;
}

void AppLogger::setSharedDataHome(std::optional<std::filesystem::path> dataHome) {
    SharedLogger& shared = sharedLogger();
    std::lock_guard lock(shared.mutex);
    shared.dataHome = std::move(dataHome);
}

std::optional<std::filesystem::path> AppLogger::defaultPath(
    const std::optional<std::filesystem::path>& dataHome) {
    if (!dataHome) return std::nullopt;
    const std::filesystem::path folder = *dataHome / "Quorel" / "Logs";
    PrivateFiles::createFolders(folder);
    return folder / "quorel.log";
}

std::optional<std::filesystem::path> AppLogger::logsDirectory() const {
    if (!filePath_) return std::nullopt;
    return filePath_->parent_path();
}

std::string AppLogger::formatLine(std::string_view level, std::string_view category,
                                  std::string_view message) {
    std::string line;
    line.reserve(message.size() + category.size() + 48);
    line += "[";
    line += IsoDate::formatMillis(nowTimestamp());
    line += "] [";
    line += level;
    line += "] [";
    line += category;
    line += "] ";
    // Only '\n' becomes a space, so each entry stays one line; '\r' and other control characters
    // pass through.
    for (char c : message) line.push_back(c == '\n' ? ' ' : c);
    line.push_back('\n');
    return line;
}

void AppLogger::info(std::string_view category, std::string_view message) {
    enqueue("INFO", category, message);
}
void AppLogger::warn(std::string_view category, std::string_view message) {
    enqueue("WARN", category, message);
}
void AppLogger::error(std::string_view category, std::string_view message) {
    enqueue("ERROR", category, message);
}

void AppLogger::enqueue(std::string_view level, std::string_view category,
                        std::string_view message) {
    if (!filePath_) return;
    std::string line = formatLine(level, category, message);
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(line));
        ++enqueued_;
    }
    wake_.notify_one();
}

void AppLogger::flush() {
    if (!filePath_) return;
    std::unique_lock lock(mutex_);
    // Takes a snapshot of enqueued_, so lines queued after this call are not waited for. written_
    // only grows, so the wait ends once the worker has handled that many lines.
    const std::uint64_t target = enqueued_;
    drained_.wait(lock, [&] { return written_ >= target; });
}

void AppLogger::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty() && stopping_) return;
        // The lock is released during the file write so callers can keep enqueuing while the
        // worker does I/O.
        std::string line = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        append(line);
        lock.lock();
        // Counted whether or not append managed to write, so flush() never waits on a line that
        // was dropped.
        ++written_;
        drained_.notify_all();
    }
}

void AppLogger::append(const std::string& line) {
    const std::filesystem::path& file = *filePath_;
    PrivateFiles::createFolders(file.parent_path());
    std::error_code ignored;

    const auto size = std::filesystem::file_size(file, ignored);
    // A file_size error, for example when there is no file yet, skips rotation. With maxBytes
    // 2,097,152, a 2,097,100-byte file still takes a 200-byte line and ends at 2,097,300; the next
    // line then rotates it first.
    if (!ignored && size >= maxBytes_) {
        std::filesystem::path older = file;
        older += ".1";
        // The old .1 generation is removed first. If the rename fails, the error is ignored and
        // the line goes into the full file.
        std::filesystem::remove(older, ignored);
        std::filesystem::rename(file, older, ignored);
    }

    // The log names recordings and servers: it is the user's alone, and an older, wider file is
    // tightened here.
    const int fd = PrivateFiles::openFile(file, O_WRONLY | O_APPEND | O_CLOEXEC);
    // If the file cannot be opened, the line is dropped.
    if (fd < 0) return;
    FileBytes::writeAll(fd, line);
    ::close(fd);
}

}  // namespace quorel
