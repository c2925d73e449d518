/*
 * Turns the project sync's state into the settings' connection line and its colour. `from` copies
 * the facts the rules read, and `text` and `tint` apply the rules in order of priority: last test,
 * then problem, then cached list, then stored key.
 */
#include "controller/connection_status.h"

#include <time.h>

#include <cstdio>

#include "core/projects/project_fetch.h"
#include "core/projects/project_sync.h"

namespace quorel {

ConnectionStatus::Inputs ConnectionStatus::from(const ProjectSync& sync) {
    Inputs inputs;
    inputs.lastTest = sync.lastConnectionTest();
    inputs.problem = sync.problem();
    inputs.hasAPIKey = sync.hasAPIKey();
    const auto& cache = sync.cache();
    // A list from another server says nothing about this one.
    if (cache.fetchedAt && cache.server == sync.normalizedServer()) {
        inputs.projectCount = cache.projects.size();
        inputs.fetchedAt = cache.fetchedAt;
    }
    return inputs;
}

std::string ConnectionStatus::text(const Inputs& inputs) {
    const auto here = [](const std::string& message) {
        // Only the missing-key message is reworded; any other message shows as it is.
        return message == ProjectFetch::kNoKey ? std::string(kAddKeyAbove) : message;
    };
    if (inputs.lastTest) return here(inputs.lastTest->message);
    if (inputs.problem) return here(*inputs.problem);
    // The check is for presence, so a dated empty list still reads "0 projects · synced 14:05".
    if (inputs.projectCount && inputs.fetchedAt) {
        return std::to_string(*inputs.projectCount) +
               (*inputs.projectCount == 1 ? " project" : " projects") + " · synced " +
               shortTime(*inputs.fetchedAt);
    }
    return inputs.hasAPIKey ? "Key saved · not verified yet" : "No API key saved";
}

Tint ConnectionStatus::tint(const Inputs& inputs) {
    if (inputs.lastTest) return inputs.lastTest->ok ? Tint::green : Tint::orange;
    return inputs.problem ? Tint::orange : Tint::secondary;
}

std::string ConnectionStatus::shortTime(Timestamp time) {
    // Sub-second parts are dropped by flooring before conversion to time_t.
    const time_t seconds = static_cast<time_t>(
        std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
    tm local{};
    // An empty string is returned when the local time conversion fails.
    if (!localtime_r(&seconds, &local)) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

}  // namespace quorel
