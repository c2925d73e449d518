#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/meeting_detection/detected_meeting.h"
#include "core/notification/notifier.h"
#include "core/projects/project.h"
#include "core/recording/recording_manifest.h"

namespace quorel {

// The desktop notices about recordings, as recording control posts them: a start once audio
// flows, a voice start's confirmation, a start that failed, the request to wait, and the saved
// recording. Without a notifier nothing is posted.
class RecordingNotices {
  public:
    explicit RecordingNotices(Notifier* notifier) : notifier_(notifier) {}

    // Audio flows: a meeting's recording (with whether it stops when the meeting ends) or another
    // one, under `project` if any.
    void started(const std::optional<DetectedMeeting>& meeting,
                 const std::optional<Project>& project, bool stopsWithMeeting);
    // A voice start got audio: the project it is filed under, or the choice left open.
    void voiceStarted(const std::optional<std::vector<Project>>& choice,
                      const std::optional<Project>& project);
    void couldNotStart(const std::string& why);
    // The recorder is still starting or saving.
    void oneMoment();
    // The recording was saved; `app`: the meeting whose end stopped it.
    void saved(const RecordingManifest& manifest, const std::optional<std::string>& app);
    // Saved, and the meeting that took its place is recorded next.
    void handedOver(const RecordingManifest& manifest, const std::optional<std::string>& app);

    // "Alfa · 12:34": the project, if any, and the length.
    static std::string savedBody(const RecordingManifest& manifest);

  private:
    Notifier* notifier_;
};

}  // namespace quorel
