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
// ASCII in a path are written as %XX so a line can't be split or forged.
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

    // "-" logs to standard error. Throws std::runtime_error if the file can't be opened.
    static std::shared_ptr<RequestLog> open(const std::filesystem::path& file);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void request(const Entry& entry);
    // A line of free text, for start and stop.
    void note(std::string_view text);

  private:
    RequestLog(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
    void line(const std::string& text);

    std::mutex mutex_;
    std::FILE* file_;
    bool owned_;
};

}  // namespace quorel::archive_server
