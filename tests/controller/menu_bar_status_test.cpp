/*
 * Checks the menu bar symbol and label that MenuBarStatus derives from its Inputs, and the compact
 * and full clocks from ClockText. Each status case also sets the flags of lower rules, which
 * proves the earlier rule wins. The order is: recording, meeting prompt, silent system audio,
 * upload trouble, setup, then the detection mode.
 */
#include "controller/menu_bar_status.h"

#include <gtest/gtest.h>

#include "controller/clock_text.h"

namespace quorel {
namespace {

using Mode = MeetingDetectionMode;

TEST(MenuBarStatusTest, TheFirstRuleThatAppliesDecides) {
    struct Case {
        const char* name;
        MenuBarStatus::Inputs inputs;
        const char* symbol;
        const char* label;
    };
    // Starts from default Inputs and applies one change lambda, so each case lists only the fields
    // it sets.
    const auto with = [](auto change) {
        MenuBarStatus::Inputs in;
        change(in);
        return in;
    };
    const std::vector<Case> cases = {
        {"starting a meeting recording", with([](auto& in) {
             // Recording wins over a detected meeting and names the active app, Zoom, not the
             // detected Teams.
             in.recordingPhase = true;
             in.activeMeetingApp = "Zoom";
             in.detectedMeetingApp = "Teams";
             in.needsAttention = true;
         }),
         "record.circle.fill", "Quorel: recording Zoom"},
        {"recording by hand: the blank stays", with([](auto& in) { in.recordingPhase = true; }),
         "record.circle.fill", "Quorel: recording "},
        {"prompt shown", with([](auto& in) {
             // A detected meeting with attention shows the prompt even though system audio is also
             // silent.
             in.detectedMeetingApp = "Zoom";
             in.needsAttention = true;
             in.systemAudioSilent = true;
         }),
         "video.badge.waveform", "Quorel: Zoom meeting detected"},
        {"silent system audio", with([](auto& in) {
             in.needsAttention = true;
             in.systemAudioSilent = true;
             in.uploadNeedsAttention = true;
         }),
         "exclamationmark.triangle.fill", "Quorel: system audio silent"},
        {"upload problem before setup", with([](auto& in) {
             in.needsAttention = true;
             in.uploadNeedsAttention = true;
             in.needsSetup = true;
         }),
         "exclamationmark.triangle.fill", "Quorel: upload needs attention"},
        {"setup needed", with([](auto& in) {
             in.needsAttention = true;
             in.needsSetup = true;
         }),
         "exclamationmark.triangle.fill", "Quorel: setup needed"},
        {"watching in prompt mode", with([](auto& in) { in.mode = Mode::prompt; }),
         "waveform.circle", "Quorel: watching for meetings"},
        {"detection off, voice on", with([](auto& in) {
             // With detection off, enabled listening still keeps waveform.circle. Only with both
             // off does the symbol become waveform.slash.
             in.mode = Mode::off;
             in.listeningEnabled = true;
         }),
         "waveform.circle", "Quorel: ready"},
        {"nothing on", with([](auto& in) { in.mode = Mode::off; }), "waveform.slash",
         "Quorel: ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuBarStatus::symbol(c.inputs), c.symbol);
        EXPECT_EQ(MenuBarStatus::label(c.inputs), c.label);
    }
}

TEST(ClockTextTest, CompactAndFullClocks) {
    struct Case {
        double seconds;
        const char* compact;
        const char* full;
    };
    // Negative times clamp to zero and fractions are cut off (65.9 shows as 01:05). Compact drops
    // the hour field below 3600 s, while full always shows it.
    const std::vector<Case> cases = {
        {-5, "00:00", "0:00:00"},        {0, "00:00", "0:00:00"},      {65.9, "01:05", "0:01:05"},
        {3599, "59:59", "0:59:59"},      {3600, "1:00:00", "1:00:00"}, {3725, "1:02:05", "1:02:05"},
        {36000, "10:00:00", "10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ClockText::compactClock(c.seconds), c.compact);
        EXPECT_EQ(ClockText::clock(c.seconds), c.full);
    }
}

}  // namespace
}  // namespace quorel
