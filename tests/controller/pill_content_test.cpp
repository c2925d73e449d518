/*
 * Checks how PillContent turns recording inputs into the floating pill's title, clock line, status
 * dot, stop button, level bars and silence warning, and when the pill is wanted. Each case starts
 * from a recording baseline and changes a few inputs. The last test builds the pill from preview
 * controller states.
 */
#include "controller/pill_content.h"

#include <gtest/gtest.h>

#include "support/pumped_main_loop.h"

namespace quorel {
namespace {

using Phase = AppState::Phase;

// 754.2 s of elapsed time is the 12:34 every title case expects.
PillContent::Inputs recording() {
    PillContent::Inputs inputs;
    inputs.phase = Phase::recording;
    inputs.capturing = true;
    inputs.elapsed = 754.2;
    return inputs;
}

TEST(PillContentTest, TitleAndClockLine) {
    struct Case {
        const char* name;
        std::function<void(PillContent::Inputs&)> change;
        const char* title;
        const char* subtitle;
    };
    // A meeting app beats the project name, which beats Recording. Auto-stop is added only with a
    // meeting, and saving replaces the clock with Saving….
    const Case cases[] = {
        {"nothing bound", [](auto&) {}, "Recording", "12:34"},
        {"a project", [](auto& i) { i.projectName = "Alfa"; }, "Alfa", "12:34"},
        {"a meeting wins over the project, with auto-stop",
         [](auto& i) {
             i.projectName = "Alfa";
             i.meetingApp = "Zoom";
             i.autoStopOnMeetingEnd = true;
         },
         "Zoom", "12:34 · Auto-stop"},
        {"a meeting without auto-stop",
         [](auto& i) {
             i.meetingApp = "Zoom";
             i.autoStopOnMeetingEnd = false;
         },
         "Zoom", "12:34"},
        {"auto-stop without a meeting says nothing of it",
         [](auto& i) { i.autoStopOnMeetingEnd = true; }, "Recording", "12:34"},
        {"past an hour", [](auto& i) { i.elapsed = 3725.4; }, "Recording", "1:02:05"},
        {"saving",
         [](auto& i) {
             i.phase = Phase::stopping;
             i.meetingApp = "Zoom";
             i.autoStopOnMeetingEnd = true;
         },
         "Zoom", "Saving…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PillContent::Inputs inputs = recording();
        c.change(inputs);
        const PillContent content = PillContent::make(inputs);
        EXPECT_EQ(c.title, content.title);
        EXPECT_EQ(c.subtitle, content.subtitle);
    }
}

// The red dot only while audio flows; spinners while it has not started and while saving, where
// Stop gives way to a spinner too.
TEST(PillContentTest, DotSpinnersAndStop) {
    struct Case {
        const char* name;
        Phase phase;
        bool capturing;
        bool dot;
        bool stop;
    };
    // The dot shows only while recording with audio. Stopping removes the stop button, with or
    // without audio.
    const Case cases[] = {
        {"audio flowing", Phase::recording, true, true, true},
        {"no audio yet", Phase::recording, false, false, true},
        {"saving", Phase::stopping, true, false, false},
        {"saving before any audio", Phase::stopping, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PillContent::Inputs inputs = recording();
        inputs.phase = c.phase;
        inputs.capturing = c.capturing;
        const PillContent content = PillContent::make(inputs);
        EXPECT_EQ(c.dot, content.statusDot);
        EXPECT_EQ(c.stop, content.stopButton);
    }
}

TEST(PillContentTest, MetersAndTheSilenceWarning) {
    struct Case {
        const char* name;
        float mic;
        float system;
        bool silent;
        PillContent::Bar expectedMic;
        PillContent::Bar expectedSystem;
    };
    // Fill is 34 times the level, at least 2 and at most 34: 0.5 gives 17, 0 and -0.3 give 2, and
    // 1.7 gives 34. Above 0.95 the bar is red, but silent system audio makes it orange at 0.55
    // opacity instead.
    const Case cases[] = {
        {"normal levels", 0.5F, 0.25F, false, {17, Tint::green, 1}, {8.5, Tint::blue, 1}},
        {"nothing at all still shows 2 points",
         0,
         -0.3F,
         false,
         {2, Tint::green, 1},
         {2, Tint::blue, 1}},
        {"at 0.95 not yet red",
         0.95F,
         0.95F,
         false,
         {34 * 0.95F, Tint::green, 1},
         {34 * 0.95F, Tint::blue, 1}},
        {"above 0.95 red, never past the full width",
         0.96F,
         1.7F,
         false,
         {34 * 0.96F, Tint::red, 1},
         {34, Tint::red, 1}},
        {"silent system audio: orange at 55 %",
         0.5F,
         0.99F,
         true,
         {17, Tint::green, 1},
         {34 * 0.99F, Tint::orange, 0.55}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PillContent::Inputs inputs = recording();
        inputs.micLevel = c.mic;
        inputs.systemLevel = c.system;
        inputs.systemAudioSilent = c.silent;
        const PillContent content = PillContent::make(inputs);
        EXPECT_EQ(c.expectedMic.tint, content.mic.tint);
        // The expected values are float products, so fills are compared with a tolerance.
        EXPECT_NEAR(c.expectedMic.fill, content.mic.fill, 1e-5);
        EXPECT_DOUBLE_EQ(c.expectedMic.opacity, content.mic.opacity);
        EXPECT_EQ(c.expectedSystem.tint, content.system.tint);
        EXPECT_NEAR(c.expectedSystem.fill, content.system.fill, 1e-5);
        EXPECT_DOUBLE_EQ(c.expectedSystem.opacity, content.system.opacity);
        EXPECT_EQ(c.silent, content.silenceWarning);
    }
}

TEST(PillContentTest, WantedWhileRecordingOrSavingWithTheSettingOn) {
    struct Case {
        bool setting;
        Phase phase;
        bool wanted;
    };
    // Wanted only with the setting on while recording or stopping.
    const Case cases[] = {
        {true, Phase::idle, false},       {true, Phase::starting, false},
        {true, Phase::recording, true},   {true, Phase::stopping, true},
        {false, Phase::recording, false}, {false, Phase::stopping, false},
    };
    for (const Case& c : cases) {
        // Two traces show both the phase number and the setting on failure.
        SCOPED_TRACE(static_cast<int>(c.phase));
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(c.wanted, PillContent::wanted(c.setting, c.phase));
    }
}

// The controller's values reach the pill: the preview states as the snapshots show them.
TEST(PillContentTest, ReadsTheController) {
    testing::PumpedMainLoop loop;
    {
        // The recordingMeeting preview records Zoom with auto-stop at 12:34, and its mic level
        // gives 34 × 0.62.
        AppState state(loop, AppState::PreviewState::recordingMeeting);
        const PillContent content = PillContent::of(state);
        EXPECT_EQ("Zoom", content.title);
        EXPECT_EQ("12:34 · Auto-stop", content.subtitle);
        EXPECT_TRUE(content.statusDot);
        EXPECT_FALSE(content.silenceWarning);
        EXPECT_NEAR(34 * 0.62, content.mic.fill, 1e-5);
        EXPECT_EQ(Tint::blue, content.system.tint);
    }
    {
        AppState state(loop, AppState::PreviewState::silentSystemWarning);
        const PillContent content = PillContent::of(state);
        EXPECT_EQ("1:02:05 · Auto-stop", content.subtitle);
        EXPECT_TRUE(content.silenceWarning);
        EXPECT_EQ(Tint::orange, content.system.tint);
        // The system bar sits at its 2-point floor while the warning turns it orange.
        EXPECT_DOUBLE_EQ(2, content.system.fill);
    }
}

}  // namespace
}  // namespace quorel
