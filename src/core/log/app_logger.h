#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quorel {

// The application's plain-text diary, Logs/quorel.log in the data folder. Callers only format a
// line and enqueue it; one background thread appends lines in order. The file is capped: before a
// line would be appended to a file of `maxBytes` or more, the file becomes quorel.log.1 (replacing
// the older generation) and a new file starts.
class AppLogger {
  public:
    static constexpr std::uint64_t kDefaultMaxBytes = 2'097'152;

    // No file: every call is accepted and nothing is written.
    AppLogger(std::optional<std::filesystem::path> filePath, std::uint64_t maxBytes);
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    // The process-wide logger, for code far from the program's start. It is created on first
    // use, writing to defaultPath() of the data folder set before (none: it has no file).
    static AppLogger& shared();
    // The data folder of the process-wide logger. The program sets it once at start-up, before
    // anything logs; once the logger exists, it has no effect.
    static void setSharedDataHome(std::optional<std::filesystem::path> dataHome);
    // dataHome + "Quorel/Logs/quorel.log" (the folder is created; failure ignored), or absent
    // without a data folder.
    static std::optional<std::filesystem::path> defaultPath(
        const std::optional<std::filesystem::path>& dataHome);

    void info(std::string_view category, std::string_view message);
    void warn(std::string_view category, std::string_view message);
    void error(std::string_view category, std::string_view message);

    // Returns once every line enqueued before the call is appended.
    void flush();

    const std::optional<std::filesystem::path>& logPath() const { return filePath_; }
    std::optional<std::filesystem::path> logsDirectory() const;

    // "[" time "] [" level "] [" category "] " message, newlines in the message become blanks.
    static std::string formatLine(std::string_view level, std::string_view category,
                                  std::string_view message);

  private:
    void enqueue(std::string_view level, std::string_view category, std::string_view message);
    void run();
    void append(const std::string& line);

    std::optional<std::filesystem::path> filePath_;
    std::uint64_t maxBytes_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> pending_;
    std::uint64_t enqueued_ = 0;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace quorel
