#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorel::archive_server {

// A part of an open file sent as the body, read as it goes out rather than into memory. Owns the
// descriptor until it is handed on (release()).
class FileBody {
  public:
    FileBody() = default;
    FileBody(int fd, std::uint64_t offset, std::uint64_t length)
        : fd_(fd), offset_(offset), length_(length) {}
    FileBody(FileBody&& other) noexcept { *this = std::move(other); }
    FileBody& operator=(FileBody&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
            offset_ = other.offset_;
            length_ = other.length_;
        }
        return *this;
    }
    ~FileBody() { reset(); }

    bool empty() const { return fd_ < 0; }
    std::uint64_t offset() const { return offset_; }
    std::uint64_t length() const { return length_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
};

// The answer a handler builds: status, header fields and body (text, or a part of a file).
// `closeConnection` ends the connection after the answer (sent as "Connection: close").
struct ServerAnswer {
    int status = 0;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    FileBody file;  // when set, the body instead of `body`
    bool closeConnection = false;
    bool logged = true;  // false: no line in the request log (a repeated refusal)

    void setHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
    // The first field of that name as set (exact spelling), or empty.
    std::string header(const std::string& name) const {
        for (const auto& [field, value] : headers) {
            if (field == name) return value;
        }
        return {};
    }
    void setContent(std::string content, std::string type) {
        body = std::move(content);
        contentType = std::move(type);
    }
};

}  // namespace quorel::archive_server
