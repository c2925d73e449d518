#pragma once

// A small blocking HTTP(S) client on libcurl for the archive server tests. Every request has a
// time limit, so a server that never answers fails a test instead of hanging it.

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorel::testing {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;
    // The certificate authorities to trust for HTTPS; without one, the system's.
    std::optional<std::filesystem::path> caFile;
    bool pathAsIs = false;  // send "/../" and "/./" as written
    std::chrono::milliseconds timeout{10000};
};

struct HttpReply {
    CURLcode code = CURLE_OK;  // not CURLE_OK: no HTTP answer (refused, dropped, TLS, time-out)
    std::string curlError;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case

    bool answered() const { return code == CURLE_OK; }
    std::optional<std::string> header(const std::string& lowerCaseName) const;
    // The body as JSON (discarded when it is not JSON).
    nlohmann::json json() const;
};

HttpReply send(const HttpRequest& request);

// The parts of a request every archive call has.
std::string bearer(const std::string& key);

}  // namespace quorel::testing
