#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel::archive_server {

// How a request says where its body ends, read from its header fields before any body byte.
// Two framings that could disagree are refused, since a server and a proxy in front of it might
// each pick another one and so see different requests: more than one Content-Length (even with
// the same value, or as a list), Content-Length together with Transfer-Encoding, and any
// Transfer-Encoding other than plain "chunked".
struct BodyFraming {
    enum class Kind { none, length, chunked };

    Kind kind = Kind::none;
    std::uint64_t length = 0;  // for `length`
    std::string problem;       // why the framing is refused; empty when it is usable

    bool usable() const { return problem.empty(); }

    // `headers` as received, names in any case.
    static BodyFraming of(const std::vector<std::pair<std::string, std::string>>& headers);
};

}  // namespace quorel::archive_server
