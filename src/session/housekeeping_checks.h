#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "session/recording_session_settings.h"

namespace quorel {

// The writer thread's periodic checks of a running recording, as decisions over the times and
// readings they are given: when a round runs, whether it anchors the timeline at the first
// captured frame, reports that no audio came, reads the free disk space, and saves the manifest,
// and what a free-space reading calls for. Only the writer thread uses it.
class HousekeepingChecks {
  public:
    using Clock = std::chrono::steady_clock;

    // What one round does, in this order (merging the real-time events comes between the
    // no-audio report and the disk check, in every round).
    struct Round {
        // The capture's first frame came: the timeline starts at this host time from now on.
        std::optional<std::uint64_t> anchorNanos;
        // No frame came within noAudioTimeout of the recording's creation.
        bool noAudio = false;
        // Read the free space (once every diskCheckInterval) and judge it (judgeFreeSpace).
        bool checkDiskSpace = false;
        // Save the manifest in the background (once every manifestSaveInterval).
        bool saveManifest = false;

        bool operator==(const Round&) const = default;
    };

    // What a free-space reading calls for: nothing, the low-space warning, or the recording's
    // end.
    enum class DiskSpace { enough, warn, stop };

    HousekeepingChecks(const RecordingSessionSettings& settings, Clock::time_point createdAt)
        : settings_(settings), createdAt_(createdAt) {}

    // The round at `now`, or absent when the previous one was less than housekeepingInterval
    // ago. A `final` round (the capture has stopped) runs at any time and leaves the manifest to
    // the final save. `firstFrameNanos` is the host time of the capture's first frame, 0 while
    // none came. While `stopping` (a stop was asked for) neither the no-audio report nor the disk
    // check is made.
    std::optional<Round> next(Clock::time_point now, bool final, std::uint64_t firstFrameNanos,
                              bool stopping);

    // Free bytes (absent: unknown) below stopBelowBytes stop the recording; below warnBelowBytes
    // they warn, once per recording.
    DiskSpace judgeFreeSpace(std::optional<std::int64_t> freeBytes);

  private:
    const RecordingSessionSettings& settings_;
    const Clock::time_point createdAt_;
    std::optional<Clock::time_point> lastRound_;  // absent: never
    std::optional<Clock::time_point> lastDiskCheck_;
    std::optional<Clock::time_point> lastSave_;
    bool anchored_ = false;
    bool noAudioReported_ = false;
    bool diskWarned_ = false;
};

}  // namespace quorel
