/*
 * Checks SetupText, the pure decision and text functions behind the setup window, together with
 * the audio meter and self-test state it displays. These functions decide which step opens and
 * when each step counts as done, map step names to steps, and choose the button labels,
 * placeholders and banners for the connection, the audio check and the login switch. Every result
 * is computed from plain values, so each test builds inputs and compares steps, strings, tints and
 * icon names directly.
 */
#include "controller/setup_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controller/audio_meter.h"
#include "core/projects/project_fetch.h"

namespace quorel {
namespace {

using Step = SetupText::Step;
using Status = LaunchAtLogin::Status;

TEST(SetupTextTest, TheWindowOpensAtTheRequestedOrFirstUnfinishedStep) {
    struct Case {
        std::optional<int> requested;
        bool hasAPIKey;
        bool hasMicrophone;
        Step expected;
    };
    // With a request, its index is clamped to the steps and progress is ignored: 1 is audio, 5 is
    // the last step and −1 is the first. Without one, a missing key opens connect whatever the
    // microphone, a key without a microphone opens audio, and both present open meetings.
    const Case cases[] = {
        {std::nullopt, false, false, Step::connect},  // a fresh installation
        {std::nullopt, false, true, Step::connect},  {std::nullopt, true, false, Step::audio},
        {std::nullopt, true, true, Step::meetings},  {1, false, false, Step::audio},
        {5, false, false, Step::meetings},           {-1, true, true, Step::connect},
    };
    for (const Case& c : cases) {
        // 99 only labels an absent request in the trace; it is never passed to initialStep.
        SCOPED_TRACE(testing::Message()
                     << c.requested.value_or(99) << c.hasAPIKey << c.hasMicrophone);
        EXPECT_EQ(SetupText::initialStep(c.requested, c.hasAPIKey, c.hasMicrophone), c.expected);
    }
}

TEST(SetupTextTest, StepsHaveNamesThatFindThemAgain) {
    // Every step's name must lead back to that same step, while a name matching no step gives
    // nothing.
    for (const Step step : SetupText::allSteps) {
        EXPECT_EQ(SetupText::stepNamed(SetupText::name(step)), step);
    }
    EXPECT_EQ(SetupText::name(Step::connect), "connect");
    EXPECT_EQ(SetupText::title(Step::audio), "Audio & Access");
    EXPECT_FALSE(SetupText::stepNamed("welcome").has_value());
}

TEST(SetupTextTest, EachStepIsDoneByItsOwnConditions) {
    SetupText::Progress ready;
    ready.hasAPIKey = true;
    ready.hasUploadServer = true;
    ready.hasMicrophone = true;
    ready.launchAtLogin = Status::enabled;
    struct Case {
        const char* name;
        void (*change)(SetupText::Progress&);
        bool connect, audio, meetings;
    };
    // Each case changes one field of a fully ready progress. Connect needs a key, an upload server
    // and no sync problem. Audio needs a microphone. Meetings needs launch at login enabled and
    // detection not off, with prompt counting as on.
    const Case cases[] = {
        {"everything set", [](SetupText::Progress&) {}, true, true, true},
        {"no key", [](SetupText::Progress& p) { p.hasAPIKey = false; }, false, true, true},
        {"bad address", [](SetupText::Progress& p) { p.hasUploadServer = false; }, false, true,
         true},
        {"sync problem", [](SetupText::Progress& p) { p.syncProblem = true; }, false, true, true},
        {"no microphone", [](SetupText::Progress& p) { p.hasMicrophone = false; }, true, false,
         true},
        {"not at login", [](SetupText::Progress& p) { p.launchAtLogin = Status::notRegistered; },
         true, true, false},
        {"no autostart folder",
         [](SetupText::Progress& p) { p.launchAtLogin = Status::unavailable; }, true, true, false},
        {"detection off",
         [](SetupText::Progress& p) { p.meetingDetectionMode = MeetingDetectionMode::off; }, true,
         true, false},
        {"asking first",
         [](SetupText::Progress& p) { p.meetingDetectionMode = MeetingDetectionMode::prompt; },
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupText::Progress progress = ready;
        c.change(progress);
        EXPECT_EQ(SetupText::isDone(Step::connect, progress), c.connect);
        EXPECT_EQ(SetupText::isDone(Step::audio, progress), c.audio);
        EXPECT_EQ(SetupText::isDone(Step::meetings, progress), c.meetings);
    }
}

// A key made only of spaces, tabs or newlines counts as absent, so the button offers to save only
// a real key. trimmed strips those blanks from both ends and leaves nothing when there are only
// blanks.
TEST(SetupTextTest, TheTestButtonSavesOnlyAKeyThatIsMoreThanBlanks) {
    EXPECT_EQ(SetupText::testButtonLabel(""), "Test Connection");
    EXPECT_EQ(SetupText::testButtonLabel(" \t\n "), "Test Connection");
    EXPECT_EQ(SetupText::testButtonLabel(" qrl_abc "), "Save & Test Connection");
    EXPECT_EQ(SetupText::trimmed("\n https://x.example/ \t"), "https://x.example/");
    EXPECT_EQ(SetupText::trimmed("   "), "");
    EXPECT_NE(SetupText::apiKeyPlaceholder(true), SetupText::apiKeyPlaceholder(false));
    EXPECT_NE(SetupText::apiKeyPlaceholder(false).find("_…"), std::string_view::npos);
}

TEST(SetupTextTest, TheConnectionBannerShowsTheFirstThatApplies) {
    const ConnectionTestResult ok = ConnectionTestResult::connected(3, 12);
    const ConnectionTestResult refused =
        ConnectionTestResult::failed("The API key was refused.", 9);
    const std::optional<std::string> saveError =
        std::string("Could not save the API key in the keyring; the previous key is unchanged.");
    const std::optional<std::string> problem = std::string("The server cannot be reached.");
    struct Case {
        const char* name;
        std::optional<std::string> saveError;
        std::optional<ConnectionTestResult> test;
        std::optional<std::string> problem;
        bool hasAPIKey;
        std::optional<SetupText::Banner> expected;
    };
    // A save error wins over everything, even a successful test. A test result comes next, green
    // when connected and orange when refused. A problem comes last and is shown only when a key
    // exists. A test that failed for lack of a key shows kAddKeyAbove instead of its own message.
    const Case cases[] = {
        {"nothing to say", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt},
        {"the key was not stored", saveError, ok, problem, true,
         SetupText::Banner{Tint::red, "xmark.octagon.fill", *saveError}},
        {"connected", std::nullopt, ok, problem, true,
         SetupText::Banner{Tint::green, "checkmark.circle.fill", ok.message}},
        {"refused", std::nullopt, refused, problem, true,
         SetupText::Banner{Tint::orange, "exclamationmark.triangle.fill", refused.message}},
        {"a problem with a key", std::nullopt, std::nullopt, problem, true,
         SetupText::Banner{Tint::orange, "exclamationmark.triangle.fill", *problem}},
        {"a problem without a key", std::nullopt, std::nullopt, problem, false, std::nullopt},
        // The key field is above the banner: it points there, not at "Settings".
        {"tested without a key", std::nullopt,
         ConnectionTestResult::failed(ProjectFetch::kNoKey, 0), std::nullopt, false,
         SetupText::Banner{Tint::orange, "exclamationmark.triangle.fill",
                           std::string(SetupText::kAddKeyAbove)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetupText::connectionBanner(c.saveError, c.test, c.problem, c.hasAPIKey),
                  c.expected);
    }
}

TEST(SetupTextTest, TheAudioStepSaysWhatMicrophoneAndTheCheckFound) {
    EXPECT_EQ(SetupText::microphonePill(true), (SetupText::Pill{"Connected", Tint::green}));
    EXPECT_EQ(SetupText::microphonePill(false), (SetupText::Pill{"Not found", Tint::orange}));

    const SelfTestState running = SelfTestState::running(0.5F, 0.2F, 0.4);
    // The check is offered only when both flags are true and no check is running; a finished
    // result allows it to run again.
    EXPECT_TRUE(SetupText::audioCheckEnabled(true, true, SelfTestState::idle()));
    EXPECT_TRUE(SetupText::audioCheckEnabled(true, true, SelfTestState::passed(true, false)));
    EXPECT_FALSE(SetupText::audioCheckEnabled(true, true, running));
    EXPECT_FALSE(SetupText::audioCheckEnabled(true, false, SelfTestState::idle()));
    EXPECT_FALSE(SetupText::audioCheckEnabled(false, true, SelfTestState::idle()));

    struct Case {
        SelfTestState test;
        std::vector<std::pair<Tint, std::string>> expected;
    };
    const std::string noSystem =
        "No system audio played during the 3s check. Play any sound (e.g. a video or Slack test) "
        "and re-run if you want to verify the system tap.";
    // Idle and running show no banner. A passed check gives one line per source: green when a
    // signal was seen, otherwise orange for the microphone and a secondary-tinted hint for system
    // audio. A failure shows its message alone in red.
    const Case cases[] = {
        {SelfTestState::idle(), {}},
        {running, {}},
        {SelfTestState::passed(true, true),
         {{Tint::green, "Microphone signal verified."},
          {Tint::green, "System audio capture verified!"}}},
        {SelfTestState::passed(false, true),
         {{Tint::orange, "Microphone was silent — check your selected input."},
          {Tint::green, "System audio capture verified!"}}},
        {SelfTestState::passed(true, false),
         {{Tint::green, "Microphone signal verified."}, {Tint::secondary, noSystem}}},
        {SelfTestState::failed("No microphone found."), {{Tint::red, "No microphone found."}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<Tint, std::string>> got;
        for (const auto& banner : SetupText::selfTestBanners(c.test)) {
            got.emplace_back(banner.tint, banner.text);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SetupTextTest, TheLoginSwitchExplainsWhyItCannotWork) {
    // There is no banner when the switch works or is simply off. Unavailable warns in orange, and
    // a given error message becomes the banner text even when the status is only notRegistered.
    EXPECT_FALSE(SetupText::launchAtLoginBanner(Status::enabled, std::nullopt));
    EXPECT_FALSE(SetupText::launchAtLoginBanner(Status::notRegistered, std::nullopt));
    const auto unavailable = SetupText::launchAtLoginBanner(Status::unavailable, std::nullopt);
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->tint, Tint::orange);
    const auto failed =
        SetupText::launchAtLoginBanner(Status::notRegistered, "Could not write the entry.");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "Could not write the entry.");
}

TEST(SelfTestStateTest, MetersSpanSixtyDecibelsAndResultsUseTheThresholds) {
    struct Case {
        float peak;
        float level;
    };
    // The level maps peak amplitude over −60 to 0 dB: 0.001 is −60 dB and reads 0, 0.01 is −40 dB
    // and reads 1/3, 0.1 is −20 dB and reads 2/3, and 1 is 0 dB and reads 1. Values at or below
    // 0.001, negative values and NaN read 0; anything above 1, infinity included, reads 1.
    const Case cases[] = {
        {0.0F, 0.0F},
        {-0.5F, 0.0F},
        {0.001F, 0.0F},
        {0.0001F, 0.0F},
        {0.01F, 1.0F / 3},
        {0.1F, 2.0F / 3},
        {1.0F, 1.0F},
        {4.0F, 1.0F},
        {std::numeric_limits<float>::quiet_NaN(), 0.0F},
        {std::numeric_limits<float>::infinity(), 1.0F},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(AudioMeter::level(c.peak), c.level, 1e-5) << c.peak;
    }
    // Both values fail at 0.005 and 0.0005 and pass at 0.0051 and 0.00051, so each cut-off lies
    // between those figures, and a value at the lower figure does not pass.
    EXPECT_EQ(SelfTestState::result(0.005F, 0.0005F), SelfTestState::passed(false, false));
    EXPECT_EQ(SelfTestState::result(0.0051F, 0.00051F), SelfTestState::passed(true, true));
    // tick runs the first peak through the meter. Progress is the elapsed time over the 3-second
    // check, so 1.5 seconds gives 0.5 and 9 seconds is capped at 1.
    EXPECT_EQ(SelfTestState::tick(0.1F, 0.0F, 1.5),
              SelfTestState::running(AudioMeter::level(0.1F), 0.0F, 0.5));
    EXPECT_EQ(SelfTestState::tick(0.1F, 0.0F, 9).progress, 1.0);
}

}  // namespace
}  // namespace quorel
