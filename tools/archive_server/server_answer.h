#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorel::archive_server {

// The answer a handler builds: status, header fields and body. `closeConnection` ends the
// connection after the answer (sent as "Connection: close").
struct ServerAnswer {
    int status = 0;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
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
