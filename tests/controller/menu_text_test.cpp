/*
 * Checks the text pieces of the menu: the header pill and caption, the setup banner, the upload
 * line of a recent recording, the voice status, notices, hero title and prompt, plus the spoken
 * clock. Each table puts several conditions at once to show which one wins.
 */
#include "controller/menu_text.h"

#include <gtest/gtest.h>

#include "controller/clock_text.h"

namespace quorel {
namespace {

using Mode = MeetingDetectionMode;

// Each row clears one more flag, walking down the priority: starting, setup, attention as an
// upload issue, uploading, then the mode. Prompt and automatic both show Watching, and off shows
// Ready.
TEST(MenuTextTest, HeaderPillTakesTheFirstRuleThatApplies) {
    struct Case {
        bool starting, setup, attention, uploading;
        Mode mode;
        MenuText::Badge expected;
    };
    const std::vector<Case> cases = {
        {true, true, true, true, Mode::automatic, {"Starting\u2026", Tint::secondary}},
        {false, true, true, true, Mode::automatic, {"Setup needed", Tint::orange}},
        {false, false, true, true, Mode::automatic, {"Upload issue", Tint::orange}},
        {false, false, false, true, Mode::off, {"Uploading", Tint::blue}},
        {false, false, false, false, Mode::prompt, {"Watching", Tint::green}},
        {false, false, false, false, Mode::automatic, {"Watching", Tint::green}},
        {false, false, false, false, Mode::off, {"Ready", Tint::secondary}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuText::headerPill(c.starting, c.setup, c.attention, c.uploading, c.mode),
                  c.expected)
            << c.expected.label;
    }
    // Needing setup picks the caption even when detection is off.
    EXPECT_EQ(MenuText::headerCaption(true, Mode::off), "Complete setup to auto-record & upload");
    EXPECT_EQ(MenuText::headerCaption(false, Mode::prompt), "Prompts before recording calls");
    EXPECT_EQ(MenuText::headerCaption(false, Mode::off), "Automatic detection off");
}

TEST(MenuTextTest, SetupBannerNamesWhatIsMissing) {
    // Passing false names the missing API key. Passing true only asks to review permissions and
    // Launch at Login.
    EXPECT_EQ(MenuText::setupBannerText(false),
              "To auto-record and upload meetings, connect your API key for automatic uploads.");
    EXPECT_EQ(MenuText::setupBannerText(true), "Review permissions and Launch at Login.");
}

TEST(MenuTextTest, UploadStateOfARecentRecording) {
    struct Case {
        const char* name;
        std::optional<UploadSummary> summary;
        bool sending, local;
        MenuText::UploadLine expected;
    };
    // Fills UploadSummary positionally as sent, total, stuck, waiting, an empty optional, and
    // done.
    const auto summary = [](int sent, int total, int stuck, int waiting, bool done) {
        return std::optional<UploadSummary>(
            UploadSummary{sent, total, stuck, waiting, std::nullopt, done});
    };
    // No summary means saved locally, whatever the flags. A done upload whose local copy is gone
    // reads cloud only. A stuck count beats sending. Sending has an empty symbol. Waiting uploads
    // not being sent read Waiting, and none waiting reads Queued.
    const std::vector<Case> cases = {
        {"none", std::nullopt, true, true, {"waveform", Tint::secondary, "Saved locally"}},
        {"done",
         summary(4, 4, 0, 0, true),
         false,
         true,
         {"checkmark.circle.fill", Tint::green, "Uploaded"}},
        {"pruned",
         summary(4, 4, 0, 0, true),
         false,
         false,
         {"checkmark.circle.fill", Tint::green, "Uploaded \u00b7 cloud only"}},
        {"stuck beats sending",
         summary(1, 6, 2, 1, false),
         true,
         true,
         {"exclamationmark.circle.fill", Tint::orange, "2 failed"}},
        {"sending", summary(3, 8, 0, 1, false), true, true, {"", Tint::blue, "Uploading 3/8"}},
        {"waiting",
         summary(3, 8, 0, 1, false),
         false,
         true,
         {"icloud.and.arrow.up", Tint::blue, "Waiting \u00b7 3/8"}},
        {"queued",
         summary(0, 6, 0, 0, false),
         false,
         true,
         {"icloud.and.arrow.up", Tint::blue, "Queued \u00b7 0/6"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuText::uploadLine(c.summary, c.sending, c.local), c.expected) << c.name;
    }
    // 3725.9 s truncates to 1:02:05 and is joined by a middle dot with the Uploaded text of the
    // done case.
    EXPECT_EQ(MenuText::recentDetail(3725.9, cases[1].expected), "1:02:05 \u00b7 Uploaded");
    // The flag picks Uploading or Queued, followed by sent/total.
    EXPECT_EQ(MenuText::fallbackUploadDetail(*summary(0, 6, 0, 0, false), false), "Queued 0/6");
    EXPECT_EQ(MenuText::fallbackUploadDetail(*summary(2, 6, 0, 0, false), true), "Uploading 2/6");
}

TEST(MenuTextTest, SmallTexts) {
    EXPECT_EQ(MenuText::voiceStatus(VoiceListenerState::off()), "Voice off");
    EXPECT_EQ(MenuText::voiceStatus(VoiceListenerState::modelMissing()),
              "Voice: model not downloaded");
    EXPECT_EQ(MenuText::voiceStatus(VoiceListenerState::loading()), "Voice: loading model\u2026");
    EXPECT_EQ(MenuText::voiceStatus(VoiceListenerState::listening()),
              "Voice: listening for \u201cQuorel\u201d");
    EXPECT_EQ(MenuText::voiceStatus(VoiceListenerState::micUnavailable("No microphone input.")),
              "No microphone input.");
    // The count chooses singular or plural wording.
    EXPECT_EQ(MenuText::recoveredNotice(1), "1 recording was recovered after an unexpected quit.");
    EXPECT_EQ(MenuText::recoveredNotice(3),
              "3 recordings were recovered after an unexpected quit.");
    // Saving wins over the app name. Without an app name the title falls back to Recording.
    EXPECT_EQ(MenuText::heroTitle(true, std::string("Zoom")), "Saving recording\u2026");
    EXPECT_EQ(MenuText::heroTitle(false, std::string("Zoom")), "Zoom");
    EXPECT_EQ(MenuText::heroTitle(false, std::nullopt), "Recording");
    EXPECT_EQ(MenuText::meetingPromptText(false), "Start recording this meeting?");
}

TEST(ClockTextTest, SpokenClock) {
    // Fractions are cut off, zero units are left out (3600 is "1 hour", 120.7 is "2 minutes"), and
    // 1 takes the singular. Anything under a second, or negative, reads "0 seconds".
    const std::vector<std::pair<double, std::string>> cases = {
        {3725, "1 hour 2 minutes 5 seconds"},
        {3600, "1 hour"},
        {7322, "2 hours 2 minutes 2 seconds"},
        {61, "1 minute 1 second"},
        {120.7, "2 minutes"},
        {0.4, "0 seconds"},
        {-5, "0 seconds"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ClockText::spokenClock(seconds), text);
}

}  // namespace
}  // namespace quorel
