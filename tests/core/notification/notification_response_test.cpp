/*
 * Checks NotificationResponse::effect for prompts, uploads with and without a page, and plain
 * notices. Each response is built by copying the identifier, category and address from the request
 * it answers and then adding an action. The effect follows from the category and the action: the
 * buttons start, ignore or open; a "default" click starts a prompt or opens an upload's page;
 * anything else gives none.
 */
#include "core/notification/notification_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/notification/notification_request.h"

namespace quorel {
namespace {

using Effect = NotificationResponse::Effect;

// The response to an action on the notification `request` showed.
NotificationResponse action(const NotificationRequest& request, const std::string& actionID) {
    NotificationResponse response;
    response.identifier = request.identifier;
    response.categoryID = request.categoryID;
    // The address is copied as is, so an upload without a page yields a response without openURL.
    response.openURL = request.openURL;
    response.actionID = actionID;
    return response;
}

TEST(NotificationResponse, EffectOfEachAnswer) {
    const auto prompt = NotificationRequest::meetingPrompt("Zoom");
    const auto withPage = NotificationRequest::uploadComplete("r1", "Weekly sync",
                                                              std::string("https://a.example/r1"));
    const auto withoutPage = NotificationRequest::uploadComplete("r2", "Standup", std::nullopt);
    const auto notice =
        NotificationRequest::notice("Recording saved", std::nullopt, NotificationTone::saved);
    auto closedPrompt = action(prompt, "");
    // Closing the prompt has an empty action, and its kind alone gives no effect.
    closedPrompt.kind = NotificationResponse::Kind::closed;
    auto emptyPage = action(withPage, "default");
    // An empty address counts as no page, so the click does nothing.
    emptyPage.openURL = "";

    struct Case {
        std::string name;
        NotificationResponse response;
        Effect effect;
    };
    const std::vector<Case> cases = {
        {"start button", action(prompt, "quorel.meeting.start"), Effect::startRecording},
        {"ignore button", action(prompt, "quorel.meeting.ignore"), Effect::ignoreMeeting},
        {"click on the prompt", action(prompt, "default"), Effect::startRecording},
        {"prompt closed", closedPrompt, Effect::none},
        {"open button", action(withPage, "quorel.upload.open"), Effect::openURL},
        {"click on an upload with a page", action(withPage, "default"), Effect::openURL},
        {"click on an upload without a page", action(withoutPage, "default"), Effect::none},
        {"click with an empty address", emptyPage, Effect::none},
        {"click on a notice", action(notice, "default"), Effect::none},
        {"unknown action", action(withPage, "something-else"), Effect::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.response.effect(), c.effect) << c.name;
    }
}

}  // namespace
}  // namespace quorel
