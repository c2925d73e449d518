#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::archive_server {

// Decides which requests get an injected fault instead of normal handling, so that clients can be
// tested against a server that fails the way real ones do. Decisions come from one pseudo-random
// sequence; with the same seed, the n-th request gets the same decision on every run.
class FaultInjector {
  public:
    enum class Kind {
        serverError,  // 500, 502 or 503 with {"error": "injected"}
        rateLimit,    // 429 with Retry-After: 1
        drop,         // the connection is closed without an answer
        slow,         // a normal answer, sent late
    };

    struct Fault {
        Kind kind;
        int status = 0;  // the status to answer, for serverError and rateLimit
    };

    // `rate` is the fraction of requests (0..1) that get a fault, each of a kind drawn evenly
    // from `kinds`.
    FaultInjector(double rate, std::vector<Kind> kinds, std::uint64_t seed);

    // The decision for the next request. Thread-safe; each call consumes the same number of draws.
    std::optional<Fault> next();

    double rate() const { return rate_; }
    const std::vector<Kind>& kinds() const { return kinds_; }
    std::uint64_t seed() const { return seed_; }

    static std::string_view kindName(Kind kind);  // "5xx", "429", "drop", "slow"
    // A comma-separated list of kind names; an error message names the first unknown one.
    static std::optional<std::vector<Kind>> parseKinds(std::string_view list, std::string* error);
    static std::string kindList(const std::vector<Kind>& kinds);
    static std::vector<Kind> allKinds();

  private:
    double rate_;
    std::vector<Kind> kinds_;
    std::uint64_t seed_;
    std::mutex mutex_;
    std::mt19937_64 random_;
};

}  // namespace quorel::archive_server
