/*
 * Turns meetings, projects and saved manifests into notice titles and bodies and posts them
 * through the notifier given at construction, each with a tone: started, alert or saved. Every
 * method returns at once without posting when that notifier is null. savedBody is shared by saved
 * and handedOver, so both show the same project-and-length body.
 */
#include "controller/recording_notices.h"

#include "controller/clock_text.h"

namespace quorel {

// Body precedence for a meeting: a project name wins, then the auto-stop hint, then the upload
// line; for example, a meeting with no project that stops with the call gets "Stops automatically
// when the call ends". Without a meeting, the title drops the app name and the stop hint is never
// shown.
void RecordingNotices::started(const std::optional<DetectedMeeting>& meeting,
                               const std::optional<Project>& project, bool stopsWithMeeting) {
    if (!notifier_) return;
    if (meeting) {
        std::string body;
        if (project) {
            body = project->name;
        } else if (stopsWithMeeting) {
            body = "Stops automatically when the call ends";
        } else {
            body = "Uploading automatically";
        }
        notifier_->post("Recording " + meeting->appName, body, Notifier::Tone::started);
    } else {
        notifier_->post("Recording", project ? project->name : "Uploading automatically",
                        Notifier::Tone::started);
    }
}

// A present `choice` means the project is still undecided and `project` is ignored. An empty list
// gets the plain menu hint, a non-empty one asks which project, and both use the alert tone.
void RecordingNotices::voiceStarted(const std::optional<std::vector<Project>>& choice,
                                    const std::optional<Project>& project) {
    if (!notifier_) return;
    if (choice) {
        notifier_->post("Recording \u00b7 no project",
                        choice->empty() ? "Choose the project in the Quorel menu."
                                        : "Which project? Choose it in the Quorel menu.",
                        Notifier::Tone::alert);
    } else {
        notifier_->post("Recording", project ? project->name : "No project",
                        Notifier::Tone::started);
    }
}

void RecordingNotices::couldNotStart(const std::string& why) {
    if (notifier_) notifier_->post("Could not start recording", why, Notifier::Tone::alert);
}

void RecordingNotices::oneMoment() {
    if (notifier_) {
        notifier_->post("One moment", "Quorel is still starting or saving.", Notifier::Tone::alert);
    }
}

// Completion is read only from captureStatus, so any other status gives the "with issues" wording.
// With an app the title names it, for example "X ended — recording saved".
void RecordingNotices::saved(const RecordingManifest& manifest,
                             const std::optional<std::string>& app) {
    if (!notifier_) return;
    const bool completed = manifest.captureStatus == CaptureStatus::completed;
    std::string title;
    if (app) {
        title = *app +
                (completed ? " ended \u2014 recording saved" : " ended \u2014 saved with issues");
    } else {
        title = completed ? "Recording saved" : "Recording saved with issues";
    }
    notifier_->post(title, savedBody(manifest), Notifier::Tone::saved);
}

// Same body as a saved notice, but the title does not vary with the capture status.
void RecordingNotices::handedOver(const RecordingManifest& manifest,
                                  const std::optional<std::string>& app) {
    if (!notifier_) return;
    notifier_->post(app ? *app + " ended \u2014 recording saved" : "Recording saved",
                    savedBody(manifest), Notifier::Tone::saved);
}

std::string RecordingNotices::savedBody(const RecordingManifest& manifest) {
    const double seconds =
        manifest.durationMs ? static_cast<double>(*manifest.durationMs) / 1000 : 0;
    std::string body = ClockText::clock(seconds);
    if (manifest.projectName) body = *manifest.projectName + " \u00b7 " + body;
    return body;
}

}  // namespace quorel
