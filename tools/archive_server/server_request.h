#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::archive_server {

// One request as the handlers see it: the method, the raw target (undecoded, with its query), the
// header fields in the order received and the body once it has been read in full.
struct ServerRequest {
    std::string method;
    std::string target;
    std::string remoteAddress;  // numeric host, for the log
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first field of that name (names compare in any case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
    // A parameter of the target's query string, decoded like a form field; nothing when absent.
    std::optional<std::string> queryParameter(std::string_view name) const;
};

}  // namespace quorel::archive_server
