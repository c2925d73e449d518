/*
 * Keeps the fixed table of notification categories and finds one by identifier with a linear scan.
 */
#include "core/notification/notification_category.h"

namespace quorel {

const std::vector<NotificationCategory>& NotificationCategory::all() {
    // Built on first use and never changed, so the pointers find() hands out stay valid.
    static const std::vector<NotificationCategory> categories = {
        {kMeetingID, {{kStartActionID, "Start Recording"}, {kIgnoreActionID, "Ignore"}}},
        {kUploadID, {{kOpenActionID, "Open in Quorel"}}},
    };
    return categories;
}

const NotificationCategory* NotificationCategory::find(std::string_view id) {
    for (const auto& category : all()) {
        if (category.id == id) return &category;
    }
    return nullptr;
}

}  // namespace quorel
