/*
 * Builds the meeting prompt and upload notices and hands them to show(); configureMeetingActions
 * installs a single response handler that dispatches on NotificationResponse::effect().
 */
#include "core/notification/notifier.h"

#include <utility>

namespace quorel {

void Notifier::postMeetingPrompt(const std::string& appName) {
    show(NotificationRequest::meetingPrompt(appName));
}

void Notifier::withdrawMeetingPrompt() {
    // The prompt always uses the same identifier, so this removes whichever prompt is shown.
    withdraw(NotificationRequest::kMeetingPromptID);
}

void Notifier::postUploadComplete(const std::string& recordingID, const std::string& title,
                                  const std::optional<std::string>& webURL) {
    show(NotificationRequest::uploadComplete(recordingID, title, webURL));
}

void Notifier::configureMeetingActions(std::function<void()> onStart,
                                       std::function<void()> onIgnore,
                                       std::function<void(const std::string& url)> onOpenURL) {
    // The callbacks are moved into the handler, which replaces any earlier one; an empty callback
    // simply leaves its effect unanswered.
    setResponseHandler([onStart = std::move(onStart), onIgnore = std::move(onIgnore),
                        onOpenURL = std::move(onOpenURL)](const NotificationResponse& response) {
        switch (response.effect()) {
            case NotificationResponse::Effect::startRecording:
                if (onStart) onStart();
                break;
            case NotificationResponse::Effect::ignoreMeeting:
                if (onIgnore) onIgnore();
                break;
            case NotificationResponse::Effect::openURL:
                // effect() returns openURL only when openURL holds a non-empty address, so the
                // optional holds a value here.
                if (onOpenURL) onOpenURL(*response.openURL);
                break;
            case NotificationResponse::Effect::none:
                break;
        }
    });
}

}  // namespace quorel
