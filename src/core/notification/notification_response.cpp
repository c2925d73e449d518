/*
 * Decides what a notification response makes the program do; a close always yields none.
 */
#include "core/notification/notification_response.h"

#include "core/notification/notification_category.h"

namespace quorel {

NotificationResponse::Effect NotificationResponse::effect() const {
    if (kind != Kind::action) return Effect::none;
    if (actionID == NotificationCategory::kStartActionID) return Effect::startRecording;
    if (actionID == NotificationCategory::kIgnoreActionID) return Effect::ignoreMeeting;
    const bool clicked = actionID == kDefaultActionID;
    if (clicked && categoryID == NotificationCategory::kMeetingID) return Effect::startRecording;
    // An open needs a non-empty address. A plain click on the meeting prompt was already taken as
    // start above, so it never opens.
    if ((clicked || actionID == NotificationCategory::kOpenActionID) && openURL &&
        !openURL->empty())
        return Effect::openURL;
    return Effect::none;
}

}  // namespace quorel
