#pragma once

namespace quorel {

// The sound that goes with a notification.
enum class NotificationTone {
    started,  // something began (a recording, a project assignment)
    saved,    // a recording was saved
    alert,    // something needs the user's attention
};

}  // namespace quorel
