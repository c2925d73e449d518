#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "controller/tint.h"
#include "core/projects/connection_test_result.h"
#include "core/util/timestamp.h"

namespace quorel {

class ProjectSync;

// The connection line of the settings: what the last test, a problem, the cached list or the
// stored key say about the archive server, each by the first rule that applies, and the colour
// it is shown in.
struct ConnectionStatus {
    // The parts of the project sync the rules read.
    struct Inputs {
        std::optional<ConnectionTestResult> lastTest;
        std::optional<std::string> problem;
        // The cached list's size and date, when it came from the current server and is dated.
        std::optional<std::size_t> projectCount;
        std::optional<Timestamp> fetchedAt;
        bool hasAPIKey = false;
    };

    // What the settings say instead of "Add an API key in Settings …": the key field is
    // right above the line.
    static constexpr const char* kAddKeyAbove =
        "Add an API key above to connect and upload recordings.";

    static Inputs from(const ProjectSync& sync);
    // The test's message; else the problem (kAddKeyAbove for the missing key); else "3 projects ·
    // synced 14:05" (local time); else "Key saved · not verified yet" or "No API key saved".
    static std::string text(const Inputs& inputs);
    // Green for a test that succeeded, orange for one that failed or for a problem, else the
    // secondary colour.
    static Tint tint(const Inputs& inputs);
    // Hours and minutes of `time` in the local time zone, "14:05".
    static std::string shortTime(Timestamp time);
};

}  // namespace quorel
