/*
 * Returns the first of the preferred, active and default uids that is offered, else the first
 * offered uid.
 */
#include "capture/mic_selection.h"

#include <algorithm>

namespace quorel {

std::optional<std::string> MicSelection::resolve(const std::optional<std::string>& preferredUid,
                                                 const std::optional<std::string>& activeUid,
                                                 const std::optional<std::string>& defaultUid,
                                                 const std::vector<std::string>& availableUids) {
    // No microphone gives nullopt even when a preferred uid is set.
    if (availableUids.empty()) return std::nullopt;
    // Absent candidates and uids no longer offered are skipped.
    for (const auto* candidate : {&preferredUid, &activeUid, &defaultUid}) {
        if (*candidate && std::find(availableUids.begin(), availableUids.end(), **candidate) !=
                              availableUids.end()) {
            return **candidate;
        }
    }
    return availableUids.front();
}

}  // namespace quorel
