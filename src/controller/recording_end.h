#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/meeting_recording.h"
#include "controller/recording_control.h"
#include "controller/recording_notices.h"
#include "core/log/app_logger.h"
#include "core/recording/recording_manifest.h"
#include "core/util/main_loop.h"

namespace quorel {

// What follows a recording's end, once recording control has let the session go and is idle
// again: the finalisers that sleep and quit wait on, the switch to the next meeting, the retry of
// a failed meeting recording, the voice command's outcome and the notices; and the host told of
// a wake a moment after it.
//
// Recording control owns it and hands it each ending; it reaches the other features only through
// recording control's host. Everything runs on the loop's thread.
class RecordingEnd {
  public:
    // How long a sleep waits for the recording to be saved.
    static constexpr std::chrono::milliseconds kSleepTimeout{3500};

    RecordingEnd(MainLoop& loop, const RecordingControl::Host& host, RecordingNotices& notices,
                 AppLogger& log);
    RecordingEnd(const RecordingEnd&) = delete;
    RecordingEnd& operator=(const RecordingEnd&) = delete;

    // The running recording's saved notice is owed (the meeting ended, or the shortcut stopped
    // it).
    void announceStop() { announceStop_ = true; }

    // A recording is on disk and recording control idle: the finalisers run, the host reads again
    // what the recording changed (not while quitting), and what follows the end is decided.
    // `recording` is the ending as recording control saw it (whether its start went unannounced
    // and whether the application quits are filled in here); `warnings` are the recording's.
    // `announceStart` is recording control's flag for a start notice still owed: a start that
    // never got audio is reported as one that could not start, and the flag cleared.
    void ended(const RecordingManifest& manifest, MeetingRecording::Ended recording,
               const std::vector<std::string>& warnings, bool& announceStart);

    // Calls `complete` once: when the recording in progress ends, or after `timeout`.
    void awaitEnd(std::chrono::milliseconds timeout, std::function<void()> complete);

    // The system is about to sleep: work waiting for a wake is dropped and the host told.
    void sleeping();
    // The system woke: the host is told a moment later.
    void wake();
    // Drops the work waiting for a wake.
    void cancelPendingWork();
    // Nothing more follows a recording's end.
    void shutdown();

  private:
    void afterEnd(const RecordingManifest& manifest, MeetingRecording::Ended recording,
                  const std::vector<std::string>& warnings, bool& announceStart);

    MainLoop& loop_;
    const RecordingControl::Host& host_;
    RecordingNotices& notices_;
    AppLogger& log_;

    bool announceStop_ = false;
    bool shutDown_ = false;
    std::vector<std::function<void()>> pendingFinalizers_;
    std::unique_ptr<MainLoop::Scheduled> wakeWork_;
};

}  // namespace quorel
