/*
 * Turns audio process snapshots into rows for the settings list. rows() keeps at most the first
 * kMaxRows processes, in order, and from() builds each row. from() looks the application
 * identifier up in the meeting catalog to get its display name and to decide whether an enabled
 * family watches it.
 */
#include "controller/live_audio_process_row.h"

#include <algorithm>

#include "core/meeting_detection/meeting_catalog.h"

namespace quorel {

LiveAudioProcessRow LiveAudioProcessRow::from(const AudioProcessSnapshot& process,
                                              const std::set<std::string>& enabledFamilies) {
    LiveAudioProcessRow row;
    row.pid = process.pid;
    row.bothDirections = process.isRunningInput && process.isRunningOutput;
    // Running in both directions takes precedence over either one alone; a process that neither
    // captures nor plays shows "IDLE".
    row.badge = row.bothDirections        ? "IN+OUT"
                : process.isRunningInput  ? "IN"
                : process.isRunningOutput ? "OUT"
                                          : "IDLE";
    const MeetingCatalog::Rule* rule = MeetingCatalog::matchRule(process.appID, true);
    row.name = rule ? rule->appName : process.appID;
    // A process that the catalog does not know is never watched, whatever families are enabled.
    row.watched = rule && enabledFamilies.contains(rule->family);
    return row;
}

std::vector<LiveAudioProcessRow> LiveAudioProcessRow::rows(
    const std::vector<AudioProcessSnapshot>& processes,
    const std::set<std::string>& enabledFamilies) {
    std::vector<LiveAudioProcessRow> rows;
    const std::size_t count = std::min(processes.size(), kMaxRows);
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rows.push_back(from(processes[i], enabledFamilies));
    return rows;
}

}  // namespace quorel
