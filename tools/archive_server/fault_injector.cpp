/*
 * Draws fault decisions from one seeded mt19937_64 shared by all callers, and names the fault
 * kinds for command-line text. next() takes three numbers per call under the mutex, then decides
 * outside it whether a fault happens, which kind and which status. parseKinds() and kindList()
 * convert between comma-separated names and kind lists.
 */
#include "archive_server/fault_injector.h"

#include <algorithm>

namespace quorel::archive_server {

// A rate outside 0..1 is clamped, so 1.5 acts as 1.0 and −0.2 as 0.
FaultInjector::FaultInjector(double rate, std::vector<Kind> kinds, std::uint64_t seed)
    : rate_(std::clamp(rate, 0.0, 1.0)), kinds_(std::move(kinds)), seed_(seed), random_(seed) {}

std::optional<FaultInjector::Fault> FaultInjector::next() {
    std::uint64_t chance = 0, kindDraw = 0, statusDraw = 0;
    {
        const std::lock_guard guard(mutex_);
        // All three are drawn even when no fault follows, so call n always starts at the same
        // point in the sequence.
        chance = random_();
        kindDraw = random_();
        statusDraw = random_();
    }
    // The top 53 bits as a fraction in [0, 1): the same on every platform, unlike the standard
    // distributions, whose algorithms are left to each library.
    const double fraction = static_cast<double>(chance >> 11) * 0x1.0p-53;
    // At rate 1.0 every fraction is below the rate and each call faults; at rate 0 none does, and
    // an empty kind list never faults.
    if (kinds_.empty() || !(fraction < rate_)) return std::nullopt;

    const Kind kind = kinds_[kindDraw % kinds_.size()];
    static constexpr int serverErrors[] = {500, 502, 503};
    switch (kind) {
        case Kind::serverError:
            // statusDraw % 3 picks one of 500, 502 and 503.
            return Fault{kind, serverErrors[statusDraw % 3]};
        case Kind::rateLimit:
            return Fault{kind, 429};
        case Kind::drop:
        case Kind::slow:
            return Fault{kind, 0};
    }
    // Reached only for a value outside the enum's four kinds.
    return std::nullopt;
}

std::string_view FaultInjector::kindName(Kind kind) {
    switch (kind) {
        case Kind::serverError:
            return "5xx";
        case Kind::rateLimit:
            return "429";
        case Kind::drop:
            return "drop";
        case Kind::slow:
            return "slow";
    }
    return "5xx";
}

std::vector<FaultInjector::Kind> FaultInjector::allKinds() {
    return {Kind::serverError, Kind::rateLimit, Kind::drop, Kind::slow};
}

std::optional<std::vector<FaultInjector::Kind>> FaultInjector::parseKinds(std::string_view list,
                                                                          std::string* error) {
    std::vector<Kind> kinds;
    while (true) {
        const std::size_t comma = list.find(',');
        // npos as the count takes the rest of the text, so the last name needs no trailing comma.
        const std::string_view name = list.substr(0, comma);
        const auto all = allKinds();
        const auto found =
            std::find_if(all.begin(), all.end(), [&](Kind k) { return kindName(k) == name; });
        // Names match exactly, case included; an empty name, from "" or "drop,,slow", is reported
        // as unknown.
        if (found == all.end()) {
            if (error)
                *error =
                    "unknown fault \"" + std::string(name) + "\" (known: 5xx, 429, drop, slow)";
            return std::nullopt;
        }
        // Repeats are dropped and first order is kept: "slow,drop,slow" gives slow, drop.
        if (std::find(kinds.begin(), kinds.end(), *found) == kinds.end()) kinds.push_back(*found);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return kinds;
}

// The reverse of parseKinds for a non-empty list without repeats: {drop, slow} gives "drop,slow".
std::string FaultInjector::kindList(const std::vector<Kind>& kinds) {
    std::string text;
    for (const Kind kind : kinds) {
        if (!text.empty()) text += ',';
        text += kindName(kind);
    }
    return text;
}

}  // namespace quorel::archive_server
