/*
 * Measures how long the system track stays below silenceFloor while the meeting output is active
 * and capture callbacks keep arriving; observe reports the warning state, and reset clears it.
 */
#include "session/system_audio_watchdog.h"

#include <chrono>

namespace quorel {

bool SystemAudioWatchdog::reset() {
    const bool wasActive = isSilentWarningActive;
    silentSince.reset();
    lastCallbackCount.reset();
    isSilentWarningActive = false;
    return wasActive;
}

bool SystemAudioWatchdog::observe(float systemPeak, std::uint64_t callbackCount,
                                  bool meetingOutputActive, Timestamp now) {
    const auto previousCount = lastCallbackCount;
    lastCallbackCount = callbackCount;
    // The first reading has no previous count, so it never counts as advancing; a silence period
    // can start at the second reading at the earliest.
    const bool callbacksAdvanced = previousCount && callbackCount > *previousCount;
    if (systemPeak >= silenceFloor || !meetingOutputActive || !callbacksAdvanced) {
        silentSince.reset();
        isSilentWarningActive = false;
        return false;
    }
    if (!silentSince) {
        silentSince = now;
    } else if (std::chrono::duration<double>(now - *silentSince).count() >= thresholdSeconds) {
        isSilentWarningActive = true;
    }
    return isSilentWarningActive;
}

}  // namespace quorel
