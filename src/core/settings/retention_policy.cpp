/*
 * Converts retention policies to and from their stored texts.
 */
#include "core/settings/retention_policy.h"

namespace quorel {

std::string_view toString(RetentionPolicy policy) {
    switch (policy) {
        case RetentionPolicy::days30:
            return "days30";
        case RetentionPolicy::days90:
            return "days90";
        case RetentionPolicy::forever:
            return "forever";
    }
    // Reached only for a value outside the three policies.
    return "days30";
}

std::optional<RetentionPolicy> retentionPolicyFromString(std::string_view text) {
    // Matches exactly, case included: "Days30" gives nothing.
    for (auto policy : allRetentionPolicies) {
        if (toString(policy) == text) return policy;
    }
    return std::nullopt;
}

}  // namespace quorel
