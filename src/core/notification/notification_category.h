#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorel {

// A button the user can press on a notification.
struct NotificationAction {
    std::string id;
    std::string title;

    bool operator==(const NotificationAction&) const = default;
};

// A kind of notification and the buttons it carries. The program has two: the meeting prompt
// ("Start Recording", "Ignore") and the finished upload ("Open in Quorel").
struct NotificationCategory {
    static constexpr const char* kMeetingID = "quorel.meeting";
    static constexpr const char* kUploadID = "quorel.upload";
    static constexpr const char* kStartActionID = "quorel.meeting.start";
    static constexpr const char* kIgnoreActionID = "quorel.meeting.ignore";
    static constexpr const char* kOpenActionID = "quorel.upload.open";

    std::string id;
    std::vector<NotificationAction> actions;

    // Every category the program posts.
    static const std::vector<NotificationCategory>& all();
    // The category with the identifier; null when there is none.
    static const NotificationCategory* find(std::string_view id);
};

}  // namespace quorel
