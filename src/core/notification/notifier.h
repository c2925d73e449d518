#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/notification/notification_request.h"
#include "core/notification/notification_response.h"
#include "core/notification/notification_tone.h"

namespace quorel {

// Shows the user desktop notifications with sounds and buttons, and reports what the user did
// with them. The core's components post through it; the platform implements it (and may show
// nothing, e.g. without a notification service: the sound still plays). Every operation is called
// on the owner's (main) thread and returns at once.
class Notifier {
  public:
    using Tone = NotificationTone;
    using ResponseHandler = std::function<void(const NotificationResponse&)>;

    virtual ~Notifier() = default;

    // A notice with a sound (NotificationRequest::notice): each replaces the previous one.
    // `body` absent: a notification with a title only.
    virtual void post(const std::string& title, const std::optional<std::string>& body,
                      Tone tone) = 0;
    // Plays the request's tone and shows it, replacing the notification with the same identifier.
    virtual void show(const NotificationRequest& request) = 0;
    // Removes the notification with the identifier, if it is shown.
    virtual void withdraw(const std::string& identifier) = 0;
    // Receives every response on the owner's thread from now on; replaces an earlier handler.
    virtual void setResponseHandler(ResponseHandler handler) = 0;

    // The meeting prompt for the named application, replacing an earlier one.
    void postMeetingPrompt(const std::string& appName);
    void withdrawMeetingPrompt();
    // The upload-complete notification of a recording (webURL: its page on the dashboard).
    void postUploadComplete(const std::string& recordingID, const std::string& title,
                            const std::optional<std::string>& webURL);
    // Routes responses (NotificationResponse::effect): the meeting prompt's start and ignore,
    // and the addresses to open. Replaces the response handler.
    void configureMeetingActions(std::function<void()> onStart, std::function<void()> onIgnore,
                                 std::function<void(const std::string& url)> onOpenURL);
};

}  // namespace quorel
