/*
 * Builds the connection test outcomes, including the user-facing summary line for a successful
 * fetch, and turns an elapsed time into a reported latency.
 */
#include "core/projects/connection_test_result.h"

#include <algorithm>
#include <utility>

namespace quorel {

ConnectionTestResult ConnectionTestResult::unusableAddress(ServerAddress::Problem problem) {
    return {false, ServerAddress::connectionTestText(problem), std::nullopt, std::nullopt};
}

ConnectionTestResult ConnectionTestResult::failed(std::string message, std::int64_t latencyMs) {
    return {false, std::move(message), latencyMs, std::nullopt};
}

ConnectionTestResult ConnectionTestResult::connected(std::size_t projectCount,
                                                     std::int64_t latencyMs) {
    const auto count = static_cast<std::int64_t>(projectCount);
    // For example, 1 project in 37 ms reads "Connected · 1 project · 37 ms"; any other count, zero
    // included, takes the plural.
    return {true,
            "Connected · " + std::to_string(count) + (count == 1 ? " project" : " projects") +
                " · " + std::to_string(latencyMs) + " ms",
            latencyMs, count};
}

std::int64_t ConnectionTestResult::latencyOf(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // A 0.4 ms answer truncates to 0 and is reported as 1.
    return std::max<std::int64_t>(1, ms);
}

}  // namespace quorel
