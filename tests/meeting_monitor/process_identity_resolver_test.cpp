/*
 * Tests the pieces that name the application behind an audio stream, and the resolver that
 * combines them. The pieces parse systemd app unit names from control-group text, the name in a
 * Flatpak sandbox description, and the parent pid from a /proc stat line. ProcessIdentityResolver
 * checks candidate names against a known-id predicate: reported names first, then sandbox
 * description, unit, executable and up to four ancestors. If nothing is known, it falls back to a
 * reported name or the process's own. The fixture builds a FakeProc table, a ProcDirectory over
 * its root and a resolver that knows kKnown. The last test runs against the real process table.
 */
#include "meeting_monitor/process_identity_resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "meeting_monitor/app_unit_name.h"
#include "meeting_monitor/fake_proc.h"
#include "meeting_monitor/flatpak_info.h"
#include "meeting_monitor/proc_directory.h"

namespace quorel {
namespace {

using testing::FakeProc;

// Builds one unified-hierarchy ("0::") control-group line placing the unit under user 1000's
// app.slice.
std::string scope(const std::string& unit) {
    return "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit + "\n";
}

TEST(AppUnitName, ReadsDesktopUnitNames) {
    struct Case {
        std::string unit;
        std::optional<AppUnitName> expected;
    };
    // The cases show the accepted shape: "app-", an optional launcher, the id, an optional random
    // suffix, then ".scope" or ".service". "\x2d" becomes a dash, and a ".desktop" suffix and an
    // "@" instance are dropped. For example, "app-gnome-firefox\x2desr-4711.scope" gives launcher
    // gnome and id firefox-esr. Other units, and names with no id, give nothing.
    const std::vector<Case> cases = {
        {"app-gnome-firefox\\x2desr-4711.scope", AppUnitName{"gnome", "firefox-esr"}},
        {"app-flatpak-us.zoom.Zoom-12345.scope", AppUnitName{"flatpak", "us.zoom.Zoom"}},
        {"app-org.kde.dolphin-3a9c1f2b.scope", AppUnitName{"", "org.kde.dolphin"}},
        {"app-gnome-com.slack.Slack@a1b2c3.service", AppUnitName{"gnome", "com.slack.Slack"}},
        {"app-com.slack.Slack.service", AppUnitName{"", "com.slack.Slack"}},
        {"app-gnome-chromium.desktop-88.scope", AppUnitName{"gnome", "chromium"}},
        // A launcher that leaves an id's dashes unescaped.
        {"app-gnome-google-chrome-1234.scope", AppUnitName{"gnome", "google-chrome"}},
        {"app-kde-teams\\x2dfor\\x2dlinux-1.scope", AppUnitName{"kde", "teams-for-linux"}},
        // A malformed escape stays as it is.
        {"app-gnome-odd\\x2g-1.scope", AppUnitName{"gnome", "odd\\x2g"}},
        {"app.slice", std::nullopt},
        {"session-2.scope", std::nullopt},
        {"user@1000.service", std::nullopt},
        {"app-1234.scope", std::nullopt},
        {"app--x-1.scope", std::nullopt},
        {"app-gnome-zoom-1.mount", std::nullopt},
        {"vte-spawn-2f1c.scope", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUnitName::parse(c.unit), c.expected) << c.unit;
    }
}

// The unified "0::" line wins over the "12:pids" line, and the "/sub" path below the unit is
// skipped.
TEST(AppUnitName, FindsTheInnermostAppUnitPreferringTheUnifiedHierarchy) {
    EXPECT_EQ(AppUnitName::fromControlGroups(
                  "12:pids:/user.slice/app-gnome-slack-1.scope\n"
                  "0::/user.slice/user@1000.service/app.slice/app-gnome-zoom-7.scope/sub\n"),
              (AppUnitName{"gnome", "zoom"}));
    // Only an older hierarchy names one.
    EXPECT_EQ(AppUnitName::fromControlGroups("1:name=systemd:/app-gnome-slack-1.scope\n0::/\n"),
              (AppUnitName{"gnome", "slack"}));
    // Nested app units: the innermost one started the process.
    EXPECT_EQ(AppUnitName::fromControlGroups(
                  scope("app-gnome-org.gnome.Terminal-1.scope/app-gnome-zoom-2.scope")),
              (AppUnitName{"gnome", "zoom"}));
    // No app unit, and empty input, both give no name.
    EXPECT_EQ(AppUnitName::fromControlGroups("0::/system.slice/ssh.service\n"), std::nullopt);
    EXPECT_EQ(AppUnitName::fromControlGroups(""), std::nullopt);
}

TEST(FlatpakInfo, ReadsTheApplicationName) {
    EXPECT_EQ(FlatpakInfo::applicationName("[Application]\nname=us.zoom.Zoom\nruntime=x\n"),
              "us.zoom.Zoom");
    // Only the name key in the [Application] section counts. Comments and other sections are
    // skipped, and spaces around key and value are trimmed.
    EXPECT_EQ(FlatpakInfo::applicationName(
                  "# sandbox\n[Instance]\nname=wrong\n\n[Application]\n name = com.slack.Slack \n"),
              "com.slack.Slack");
    EXPECT_EQ(FlatpakInfo::applicationName("[Runtime]\nname=org.gnome.Platform\n"), std::nullopt);
    // An empty name counts as none.
    EXPECT_EQ(FlatpakInfo::applicationName("[Application]\nname=\n"), std::nullopt);
}

TEST(ProcDirectory, ParentPidIsReadAfterTheLastParenthesis) {
    EXPECT_EQ(ProcDirectory::parentPidFromStat("42 (zoom) S 7 42 42 0"), 7);
    // The command name may hold spaces and parentheses, so parsing starts after the last ')'. The
    // parent pid is the field after the state.
    EXPECT_EQ(ProcDirectory::parentPidFromStat("42 (we) ird (x) S 9 1 1"), 9);
    EXPECT_EQ(ProcDirectory::parentPidFromStat("42 (a b) R 1\n"), 1);
    EXPECT_EQ(ProcDirectory::parentPidFromStat("42 (zoom) S"), std::nullopt);
    EXPECT_EQ(ProcDirectory::parentPidFromStat("42 zoom S 7"), std::nullopt);
    // A missing field, absent parentheses or a non-numeric parent pid give no value.
    EXPECT_EQ(ProcDirectory::parentPidFromStat("42 (zoom) S x7"), std::nullopt);
}

// The identifiers the catalogue is taken to know in these cases.
const std::set<std::string, std::less<>> kKnown = {"zoom",
                                                   "us.zoom.Zoom",
                                                   "chromium",
                                                   "com.slack.Slack",
                                                   "teams-for-linux",
                                                   "org.mozilla.firefox"};

// Members initialize in declaration order: proc_ must exist before table_ reads its root, and
// table_ before resolver_ takes it.
class ProcessIdentityResolverTest : public ::testing::Test {
  protected:
    ProcessIdentityResolverTest()
        : table_(proc_.root()),
          resolver_(table_, [](std::string_view id) { return kKnown.contains(id); }) {}

    FakeProc proc_;
    ProcDirectory table_;
    ProcessIdentityResolver resolver_;
};

TEST_F(ProcessIdentityResolverTest, FollowsTheSourcesInOrder) {
    // Zoom's sound helper two levels below the Zoom process, started from a terminal.
    proc_.add(300, 250, "/opt/zoom/aomhost");
    proc_.add(250, 200, "/opt/zoom/ZoomWebviewHost");
    proc_.add(200, 100, "/opt/zoom/zoom");
    proc_.add(100, 1, "/usr/bin/bash", scope("app-org.kde.konsole-55.scope"));
    // A sandboxed Slack, known only from inside its sandbox description.
    proc_.add(400, 399, "/app/extra/slack/helper", "", "[Application]\nname=com.slack.Slack\n");
    // A Flatpak Zoom whose sandbox description cannot be read, but whose unit names it.
    proc_.add(410, 1, "/app/extra/zoom/ZoomLauncher", scope("app-flatpak-us.zoom.Zoom-410.scope"));
    // A desktop-started Electron application: the unit names it, the executable does not.
    proc_.add(500, 1, "/usr/lib/electron/electron",
              scope("app-gnome-teams\\x2dfor\\x2dlinux-500.scope"));
    // Launched from a terminal: the terminal's unit is not the application, its executable is.
    proc_.add(510, 100, "/usr/bin/zoom", scope("app-org.kde.konsole-55.scope"));
    // Chromium's audio service helper below the browser.
    proc_.add(600, 599, "/usr/lib/chromium/chromium");
    // A replaced executable.
    proc_.add(610, 1, "/opt/zoom/zoom (deleted)");
    // Unknown all the way up.
    proc_.add(700, 100, "/usr/bin/mpv");
    // A process that says it is its own parent.
    proc_.add(800, 800, "/usr/bin/looped");
    // Zoom as fifth and as fourth ancestor.
    proc_.add(905, 904, "/usr/bin/a5");
    proc_.add(904, 903, "/usr/bin/a4");
    proc_.add(903, 902, "/usr/bin/a3");
    proc_.add(902, 901, "/usr/bin/a2");
    proc_.add(901, 900, "/usr/bin/a1");
    // Zoom at pid 900 is the fifth ancestor of 905 and the fourth of 904, which bounds the
    // ancestor walk.
    proc_.add(900, 1, "/opt/zoom/zoom");
    // Its parent is init, which is never consulted.
    proc_.add(1, 0, "/opt/zoom/zoom");
    proc_.add(950, 1, "/usr/bin/orphan");

    struct Case {
        const char* what;
        std::int32_t pid;
        std::vector<std::string> reported;
        std::string expected;
    };
    // "known reported identity, process gone" shows a known reported name wins without reading the
    // table. "deleted executable" shows the " (deleted)" suffix is ignored. "nothing found" shows
    // blank reported names are skipped and the result is an empty string.
    const std::vector<Case> cases = {
        {"known reported identity, process gone", 12345, {"us.zoom.Zoom"}, "us.zoom.Zoom"},
        {"reported identity trimmed", 12345, {"  zoom\n"}, "zoom"},
        {"later reported identity known", 12345, {"org.example.Portal", "zoom"}, "zoom"},
        {"reported unknown, ancestor known", 300, {"aomhost"}, "zoom"},
        {"flatpak info beats executable", 400, {}, "com.slack.Slack"},
        {"flatpak unit", 410, {}, "us.zoom.Zoom"},
        {"desktop-file id, escaped", 500, {}, "teams-for-linux"},
        {"executable when the unit is a terminal", 510, {}, "zoom"},
        {"browser audio helper by executable", 600, {"chromium"}, "chromium"},
        {"deleted executable", 610, {}, "zoom"},
        {"unknown: first reported identity stands in", 700, {"", "parec"}, "parec"},
        {"unknown: own executable stands in", 700, {}, "mpv"},
        {"own parent", 800, {}, "looped"},
        {"fifth ancestor is too far", 905, {}, "a5"},
        {"fourth ancestor", 904, {}, "zoom"},
        {"init is not an ancestor to ask", 950, {}, "orphan"},
        {"nothing found", 12345, {"", " "}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolver_.resolve(c.pid, c.reported), c.expected) << c.what;
    }
}

// The sandbox name comes first, then the executable's name. The unit's us.zoom.Zoom repeats the
// sandbox name, so it appears once.
TEST_F(ProcessIdentityResolverTest, ListsWhatAProcessSaysAboutItselfWithoutRepeats) {
    proc_.add(410, 1, "/app/extra/zoom/zoom", scope("app-flatpak-us.zoom.Zoom-410.scope"),
              "[Application]\nname=us.zoom.Zoom\n");
    proc_.add(420, 1, "", scope("app-gnome-slack-1.scope"));
    EXPECT_EQ(resolver_.ownIdentities(410), (std::vector<std::string>{"us.zoom.Zoom", "zoom"}));
    // With no executable path, only the unit's id is left. An unknown pid gives an empty list.
    EXPECT_EQ(resolver_.ownIdentities(420), (std::vector<std::string>{"slack"}));
    EXPECT_EQ(resolver_.ownIdentities(999), (std::vector<std::string>{}));
}

// Reads the real table for this test process: its executable's file name, its parent and its
// control groups.
TEST(ProcDirectory, ReadsTheRealProcessTable) {
    const ProcDirectory proc;
    const auto exe = proc.executablePath(::getpid());
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(std::filesystem::path(*exe).filename(), "quorel_meeting_monitor_tests");
    EXPECT_EQ(proc.parentPid(::getpid()), ::getppid());
    EXPECT_TRUE(proc.controlGroups(::getpid()).has_value());

    // Nothing is known to this resolver, so resolve must fall back to one of the process's own
    // names and return something non-empty.
    const ProcessIdentityResolver resolver(proc, [](std::string_view) { return false; });
    const auto own = resolver.ownIdentities(::getpid());
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), "quorel_meeting_monitor_tests");
    // Nothing is known: something of ours stands in.
    EXPECT_FALSE(resolver.resolve(::getpid(), {}).empty());
    // A negative pid yields no path.
    EXPECT_EQ(proc.executablePath(-5), std::nullopt);
}

}  // namespace
}  // namespace quorel
