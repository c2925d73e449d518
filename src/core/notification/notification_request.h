#pragma once

#include <optional>
#include <string>

#include "core/notification/notification_tone.h"

namespace quorel {

// One notification to show. A request whose identifier is already shown replaces that
// notification, so each identifier names at most one notification on screen.
struct NotificationRequest {
    // How insistently the desktop presents it.
    enum class Urgency { low, normal, critical };

    // The notices of the running program (recording started or saved, problems): one at a time.
    static constexpr const char* kNoticeID = "quorel.voice";
    // The offer to record a detected meeting: one at a time.
    static constexpr const char* kMeetingPromptID = "quorel.meeting.prompt";
    // A finished upload: this prefix followed by the recording's id.
    static constexpr const char* kUploadIDPrefix = "quorel.upload.";

    std::string identifier;
    std::string title;
    std::optional<std::string> body;        // plain text, never markup
    std::optional<std::string> categoryID;  // a NotificationCategory: the buttons it carries
    std::optional<std::string> openURL;     // what opening the notification opens
    std::optional<NotificationTone> tone;   // absent: silent
    Urgency urgency = Urgency::normal;

    bool operator==(const NotificationRequest&) const = default;

    // A notice with a sound; a notice about a problem (tone alert) is critical.
    static NotificationRequest notice(const std::string& title,
                                      const std::optional<std::string>& body,
                                      NotificationTone tone);
    // The offer to record a meeting of the named application ("Zoom").
    static NotificationRequest meetingPrompt(const std::string& appName);
    // A recording whose upload the server has confirmed; silent. With a web address it opens
    // the recording's page.
    static NotificationRequest uploadComplete(const std::string& recordingID,
                                              const std::string& title,
                                              const std::optional<std::string>& webURL);
};

}  // namespace quorel
