#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorel {

// How long the local audio of a recording is kept once the archive server has confirmed all of
// it. The raw text ("days30", "days90", "forever") is the policy's id and its settings form.
enum class RetentionPolicy { days30, days90, forever };

// Every policy, in the order the settings list them; the first is the default.
inline constexpr std::array<RetentionPolicy, 3> allRetentionPolicies{
    RetentionPolicy::days30, RetentionPolicy::days90, RetentionPolicy::forever};

// "days30", "days90", "forever".
std::string_view toString(RetentionPolicy policy);
// Absent for an unknown text.
std::optional<RetentionPolicy> retentionPolicyFromString(std::string_view text);

}  // namespace quorel
