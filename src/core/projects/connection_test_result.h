#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/projects/server_address.h"

namespace quorel {

// The outcome of the connection test in Settings and the setup window: whether the project
// list could be fetched with the key, in a sentence for the user, with the time the request took
// and the number of projects when known.
struct ConnectionTestResult {
    bool ok = false;
    std::string message;
    std::optional<std::int64_t> latencyMs;
    std::optional<std::int64_t> projectCount;

    bool operator==(const ConnectionTestResult&) const = default;

    // The address cannot be tested: (false, ServerAddress::connectionTestText(problem)).
    static ConnectionTestResult unusableAddress(ServerAddress::Problem problem);
    // The request failed: (false, message, latency, no count).
    static ConnectionTestResult failed(std::string message, std::int64_t latencyMs);
    // (true, "Connected · N project(s) · L ms", L, N).
    static ConnectionTestResult connected(std::size_t projectCount, std::int64_t latencyMs);

    // Whole milliseconds, truncated, but at least 1: an answer is never reported as instant.
    static std::int64_t latencyOf(std::chrono::steady_clock::duration elapsed);
};

}  // namespace quorel
