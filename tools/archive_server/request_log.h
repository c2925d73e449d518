#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorel::archive_server {

// The server's own log: one line per request, appended and flushed as it happens:
//
//   2026-12-11T20:11:55.123Z 127.0.0.1 PUT /v1/archive/recordings/<id> 201 in=512 out=48
//
// with " fault=<kind>" added for injected faults; a dropped connection shows "drop" as its status.
// Headers are never logged (so neither is the key), nor query strings; bytes outside visible
// ASCII in a path are written as %XX so a line can't be split or forged. A line is at most
// `maxLineBytes` long: a longer method or path is cut and marked with "...". The log is bounded
// too: a file that would grow past its size limit is renamed to "<file>.1" (replacing an older
// one) and started afresh, so the log takes at most twice the limit on disk.
class RequestLog {
  public:
    struct Entry {
        std::string remote;
        std::string method;
        std::string target;
        std::string status;
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        std::string fault;  // empty unless injected
    };

    static constexpr std::size_t maxLineBytes = 512;
    static constexpr std::uint64_t defaultMaxFileBytes = 64ull << 20;

    // "-" logs to standard error (never rotated). Throws std::runtime_error if the file can't be
    // opened.
    static std::shared_ptr<RequestLog> open(const std::filesystem::path& file,
                                            std::uint64_t maxFileBytes = defaultMaxFileBytes);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void request(const Entry& entry);
    // A line of free text, for start and stop.
    void note(std::string_view text);

  private:
    RequestLog(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
    static std::FILE* openFile(const std::filesystem::path& file);
    void line(std::string text);
    void rotate();

    std::mutex mutex_;
    std::FILE* file_;
    bool owned_;
    std::filesystem::path path_;  // empty for standard error
    std::uint64_t maxFileBytes_ = 0;
    std::uint64_t written_ = 0;  // the current file's size
};

}  // namespace quorel::archive_server
