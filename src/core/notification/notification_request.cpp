/*
 * Builds the three kinds of notification requests. Fixed identifiers make a new notice or meeting
 * prompt replace the previous one, while each upload gets its own identifier from the recording
 * id.
 */
#include "core/notification/notification_request.h"

#include "core/notification/notification_category.h"

namespace quorel {

NotificationRequest NotificationRequest::notice(const std::string& title,
                                                const std::optional<std::string>& body,
                                                NotificationTone tone) {
    NotificationRequest request;
    request.identifier = kNoticeID;
    request.title = title;
    request.body = body;
    request.tone = tone;
    // Only an alert notice is critical; started and saved notices keep normal urgency.
    request.urgency = tone == NotificationTone::alert ? Urgency::critical : Urgency::normal;
    return request;
}

NotificationRequest NotificationRequest::meetingPrompt(const std::string& appName) {
    NotificationRequest request;
    request.identifier = kMeetingPromptID;
    request.title = appName + " meeting detected";
    request.body = "Click to start recording with Quorel.";
    // The meeting category supplies the Start Recording and Ignore buttons; urgency stays normal.
    request.categoryID = NotificationCategory::kMeetingID;
    request.tone = NotificationTone::alert;
    return request;
}

NotificationRequest NotificationRequest::uploadComplete(const std::string& recordingID,
                                                        const std::string& title,
                                                        const std::optional<std::string>& webURL) {
    NotificationRequest request;
    request.identifier = kUploadIDPrefix + recordingID;
    request.title = "Recording uploaded";
    request.urgency = Urgency::low;
    // Without a web address there is nothing to open, so neither the upload category's button nor
    // openURL is set.
    if (webURL) {
        request.body = title + " is ready — click to open in Quorel.";
        request.categoryID = NotificationCategory::kUploadID;
        request.openURL = *webURL;
    } else {
        request.body = title + " is uploaded.";
    }
    return request;
}

}  // namespace quorel
