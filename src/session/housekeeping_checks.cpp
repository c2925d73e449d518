/*
 * Schedules the writer thread's housekeeping rounds. next compares `now` with the stored times of
 * the last round, disk check and save to choose a round's steps, and judgeFreeSpace turns a
 * free-space reading into a verdict.
 */
#include "session/housekeeping_checks.h"

namespace quorel {

std::optional<HousekeepingChecks::Round> HousekeepingChecks::next(Clock::time_point now, bool final,
                                                                  std::uint64_t firstFrameNanos,
                                                                  bool stopping) {
    // A final round skips this gate, and the very first round always runs because lastRound_ is
    // still empty.
    if (!final && lastRound_ && now - *lastRound_ < settings_.housekeepingInterval) {
        return std::nullopt;
    }
    lastRound_ = now;

    Round round;
    // Anchoring happens once, in the first round that sees a nonzero first-frame time, even while
    // stopping or final.
    if (!anchored_ && firstFrameNanos != 0) {
        anchored_ = true;
        round.anchorNanos = firstFrameNanos;
    }
    if (!stopping) {
        if (!anchored_ && !noAudioReported_ && now - createdAt_ >= settings_.noAudioTimeout) {
            noAudioReported_ = true;
            round.noAudio = true;
        }
        if (!lastDiskCheck_ || now - *lastDiskCheck_ >= settings_.diskCheckInterval) {
            lastDiskCheck_ = now;
            round.checkDiskSpace = true;
        }
    }
    if (!final && (!lastSave_ || now - *lastSave_ >= settings_.manifestSaveInterval)) {
        lastSave_ = now;
        round.saveManifest = true;
    }
    return round;
}

HousekeepingChecks::DiskSpace HousekeepingChecks::judgeFreeSpace(
    std::optional<std::int64_t> freeBytes) {
    // Stop is tested before warn, so a reading below both limits stops without warning; an absent
    // reading is always enough.
    if (freeBytes && *freeBytes < settings_.stopBelowBytes) return DiskSpace::stop;
    if (freeBytes && *freeBytes < settings_.warnBelowBytes && !diskWarned_) {
        diskWarned_ = true;
        return DiskSpace::warn;
    }
    return DiskSpace::enough;
}

}  // namespace quorel
