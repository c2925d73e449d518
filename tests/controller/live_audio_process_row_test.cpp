/*
 * Checks how a process using audio becomes a row in the live audio list: a direction badge, a
 * readable name from the meeting catalogue, and whether its app family is among those watched. It
 * also checks that the list keeps at most the first eight processes, in their given order.
 */
#include "controller/live_audio_process_row.h"

#include <gtest/gtest.h>

#include "core/meeting_detection/meeting_catalog.h"

namespace quorel {
namespace {

// Snapshot with the given pid, app id and input and output flags; the last field is left empty.
AudioProcessSnapshot process(std::int32_t pid, std::string appID, bool in, bool out) {
    return {pid, std::move(appID), in, out, std::nullopt};
}

TEST(LiveAudioProcessRowTest, BadgeNameAndWatchState) {
    // The family comes from the catalogue rather than being written out, so the cases follow
    // whatever family the catalogue gives this app.
    const auto zoomFamily = MeetingCatalog::matchRule("us.zoom.Zoom", true)->family;
    const std::set<std::string> zoomOnly = {zoomFamily};
    struct Case {
        AudioProcessSnapshot process;
        std::set<std::string> enabled;
        std::string badge;
        bool both;
        std::string name;
        bool watched;
    };
    // Both flags give IN+OUT, one gives IN or OUT, and none gives IDLE. A short id maps to the
    // same catalogued name, a process is watched only when its family is enabled, and an unknown
    // program is never watched, even with every family enabled.
    const Case cases[] = {
        {process(1, "us.zoom.Zoom", true, true), zoomOnly, "IN+OUT", true, "Zoom", true},
        {process(2, "zoom", true, false), zoomOnly, "IN", false, "Zoom", true},
        {process(3, "us.zoom.Zoom", false, true), {}, "OUT", false, "Zoom", false},
        {process(4, "firefox", false, false), zoomOnly, "IDLE", false,
         MeetingCatalog::matchRule("firefox", true)->appName, false},
        // Unknown programs keep the identifier the system reported, as spelt.
        {process(5, "Audacious", true, true), MeetingCatalog::allFamilies(), "IN+OUT", true,
         "Audacious", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process.appID + " " + std::to_string(c.process.pid));
        const auto row = LiveAudioProcessRow::from(c.process, c.enabled);
        EXPECT_EQ(row.pid, c.process.pid);
        EXPECT_EQ(row.badge, c.badge);
        EXPECT_EQ(row.bothDirections, c.both);
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.watched, c.watched);
    }
}

TEST(LiveAudioProcessRowTest, ListStopsAtEight) {
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{12}}) {
        SCOPED_TRACE(count);
        std::vector<AudioProcessSnapshot> processes;
        for (std::size_t i = 0; i < count; ++i) {
            // All share one app id and differ only by pid, counting up from 100, so the kept order
            // can be checked.
            processes.push_back(process(static_cast<std::int32_t>(100 + i), "zoom", true, false));
        }
        const auto rows = LiveAudioProcessRow::rows(processes, {});
        // Capped at eight: 12 processes give 8 rows, while 0, 3 or 8 give one row each.
        ASSERT_EQ(rows.size(), std::min<std::size_t>(count, 8));
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].pid, 100 + int(i));
    }
}

}  // namespace
}  // namespace quorel
