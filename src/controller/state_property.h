#pragma once

namespace quorel {

// What changed in the application's controller, as its observers are told.
enum class StateProperty {
    phase,
    elapsed,
    levels,
    systemAudioSilent,
    devices,
    selectedMicUID,
    warnings,
    error,
    lastRecording,
    recentRecordings,
    storageStats,
    recoveredCount,
    uploadNeedsAttention,
    launchAtLogin,
    settings,
    currentProject,
    nextProjectId,
    detectedMeeting,
    activeMeeting,
    liveMeetings,
    shortcutAvailable,
    projects,
    voiceState,
    pendingChoice,
    modelDownload,
    modelProblem,
    modelSpeed,
    recoveredDismissed,
    selfTest,
};

}  // namespace quorel
