/*
 * Checks the catalogue that maps identifiers of audio processes to families of meeting
 * applications and decides which family counts as a meeting. The table kRules mirrors
 * MeetingCatalog::rules() row by row. matchRule normalises an identifier with normalizedID and
 * returns the rule it falls under. analyze folds a process snapshot into one state per family with
 * input, output and qualification flags, and detect, bestToStart and bestForEarlyJoin choose among
 * those states by priority, breaking ties by catalogue order. The file also covers the settings
 * groups that bundle families, their Linux-filtered shown form, and the text forms of the
 * detection modes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/meeting_detection/meeting_catalog.h"
#include "core/meeting_detection/meeting_detection_mode.h"

namespace quorel {
namespace {

using Kind = DetectedMeeting::Kind;
// Passed to analyze and detect as this program's own pid; processes with it are skipped.
constexpr std::int32_t kOwnPID = 4242;

// One row of the catalogue as it must be, with identifiers that must fall under it: macOS bundle
// ids under its prefixes, and the Linux identities of the same application (Flatpak app ids,
// executable names, desktop-file ids) in the case installations use.
struct RuleCase {
    std::string family;
    std::string appName;
    Kind kind;
    std::vector<std::string> macPrefixes;  // the platform-neutral prefixes, in this order
    bool requiresOutputToStart;
    bool supportsEarlyJoinInput;
    // Empty for every nativeApp row; each browserCall row holds 90.
    std::optional<double> maxOutputOnlySustainSeconds;
    // Higher wins in detect; rows of equal priority, such as the three at 80 and the two at 60,
    // are settled by their position in this table.
    int priority;
    std::vector<std::string> macIDs;    // must match this row
    std::vector<std::string> linuxIDs;  // must match this row
};

// Rows follow catalogue order, which the first test compares index by index, and priorities never
// rise down the table, from 100 to 34. requiresOutputToStart is set for avconferenced, slack,
// discord, whatsapp, telegram and every browser row; supportsEarlyJoinInput only for slack.
const std::vector<RuleCase> kRules = {
    {"zoom",
     "Zoom",
     Kind::nativeApp,
     {"us.zoom."},
     false,
     false,
     {},
     100,
     {"us.zoom.xos", "us.zoom.ZoomPhone"},
     {"us.zoom.Zoom", "zoom", "ZoomLauncher", "Zoom.desktop"}},
    {"teams",
     "Microsoft Teams",
     Kind::nativeApp,
     {"com.microsoft.teams", "com.microsoft.teams2"},
     false,
     false,
     {},
     95,
     {"com.microsoft.teams", "com.microsoft.teams2"},
     {"com.github.IsmaelMartinez.teams_for_linux", "teams-for-linux", "teams", "teams-insiders",
      "com.microsoft.Teams"}},
    {"webex",
     "Webex",
     Kind::nativeApp,
     {"com.cisco.webex", "com.webex."},
     false,
     false,
     {},
     90,
     {"com.cisco.webexmeetingsapp", "com.webex.meetingmanager"},
     {"webex", "CiscoCollabHost"}},
    {"facetime",
     "FaceTime",
     Kind::nativeApp,
     {"com.apple.facetime"},
     false,
     false,
     {},
     85,
     {"com.apple.FaceTime"},
     {}},
    {"avconferenced",
     "FaceTime",
     Kind::nativeApp,
     {"com.apple.avconferenced"},
     true,
     false,
     {},
     84,
     {"com.apple.avconferenced"},
     {}},
    {"around",
     "Around",
     Kind::nativeApp,
     {"co.around."},
     false,
     false,
     {},
     80,
     {"co.around.Around"},
     {}},
    {"tuple",
     "Tuple",
     Kind::nativeApp,
     {"app.tuple."},
     false,
     false,
     {},
     80,
     {"app.tuple.app"},
     {}},
    {"chime",
     "Amazon Chime",
     Kind::nativeApp,
     {"com.amazon.amazonchime"},
     false,
     false,
     {},
     80,
     {"com.amazon.Amazonchime"},
     {}},
    {"skype",
     "Skype",
     Kind::nativeApp,
     {"com.skype.skype"},
     false,
     false,
     {},
     75,
     {"com.skype.skype"},
     {"com.skype.Client", "skypeforlinux"}},
    {"slack",
     "Slack",
     Kind::nativeApp,
     {"com.tinyspeck.slackmacgap"},
     true,
     true,
     {},
     70,
     {"com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap.helper"},
     {"com.slack.Slack", "slack", "slack.desktop"}},
    {"discord",
     "Discord",
     Kind::nativeApp,
     {"com.hnc.discord"},
     true,
     false,
     {},
     65,
     {"com.hnc.Discord", "com.hnc.Discord.helper"},
     {"com.discordapp.Discord", "com.discordapp.DiscordCanary", "Discord", "discord", "DiscordPTB",
      "DiscordCanary", "discord-ptb", "discord-canary"}},
    {"whatsapp",
     "WhatsApp",
     Kind::nativeApp,
     {"net.whatsapp.whatsapp", "desktop.whatsapp"},
     true,
     false,
     {},
     60,
     {"net.whatsapp.WhatsApp", "desktop.WhatsApp"},
     {}},
    {"telegram",
     "Telegram",
     Kind::nativeApp,
     {"ru.keepcoder.telegram", "org.telegram."},
     true,
     false,
     {},
     60,
     {"ru.keepcoder.Telegram", "org.telegram.desktop"},
     {"org.telegram.desktop", "telegram-desktop", "Telegram"}},
    {"chrome",
     "Google Chrome",
     Kind::browserCall,
     {"com.google.chrome"},
     true,
     false,
     90,
     50,
     {"com.google.Chrome", "com.google.Chrome.helper", "com.google.Chrome.canary"},
     {"com.google.Chrome", "com.google.ChromeDev", "chrome", "google-chrome",
      "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable",
      "google-chrome.desktop", "org.chromium.Chromium", "chromium", "chromium-browser",
      "chromium.desktop"}},
    {"arc",
     "Arc",
     Kind::browserCall,
     {"company.thebrowser.browser"},
     true,
     false,
     90,
     48,
     {"company.thebrowser.Browser"},
     {}},
    {"safari",
     "Safari",
     Kind::browserCall,
     {"com.apple.safari"},
     true,
     false,
     90,
     46,
     {"com.apple.Safari", "com.apple.SafariTechnologyPreview"},
     {}},
    {"brave",
     "Brave",
     Kind::browserCall,
     {"com.brave.browser"},
     true,
     false,
     90,
     44,
     {"com.brave.Browser", "com.brave.Browser.helper"},
     {"com.brave.Browser", "brave", "brave-browser", "brave-browser-stable", "brave-browser-beta",
      "brave-browser-nightly"}},
    {"edge",
     "Microsoft Edge",
     Kind::browserCall,
     {"com.microsoft.edgemac"},
     true,
     false,
     90,
     42,
     {"com.microsoft.edgemac", "com.microsoft.edgemac.Dev"},
     {"com.microsoft.Edge", "msedge", "microsoft-edge", "microsoft-edge-stable",
      "microsoft-edge-beta", "microsoft-edge-dev"}},
    {"firefox",
     "Firefox",
     Kind::browserCall,
     {"org.mozilla.firefox"},
     true,
     false,
     90,
     40,
     {"org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition"},
     {"org.mozilla.firefox", "firefox", "firefox-esr", "firefox-bin", "firefox-esr.desktop"}},
    {"vivaldi",
     "Vivaldi",
     Kind::browserCall,
     {"com.vivaldi.vivaldi"},
     true,
     false,
     90,
     38,
     {"com.vivaldi.Vivaldi"},
     {"com.vivaldi.Vivaldi", "vivaldi", "vivaldi-bin", "vivaldi-stable"}},
    {"opera",
     "Opera",
     Kind::browserCall,
     {"com.operasoftware.opera"},
     true,
     false,
     90,
     36,
     {"com.operasoftware.Opera", "com.operasoftware.OperaGX"},
     {"com.opera.Opera", "opera"}},
    {"orion",
     "Orion",
     Kind::browserCall,
     {"com.kagi.kagimacos"},
     true,
     false,
     90,
     34,
     {"com.kagi.kagimacos"},
     {}},
};

TEST(MeetingCatalogRules, TableIsExactlyTheCatalogueInOrder) {
    const auto& rules = MeetingCatalog::rules();
    ASSERT_EQ(rules.size(), kRules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto& rule = rules[i];
        const auto& want = kRules[i];
        SCOPED_TRACE(want.family);
        EXPECT_EQ(rule.family, want.family);
        EXPECT_EQ(rule.appName, want.appName);
        EXPECT_EQ(rule.kind, want.kind);
        EXPECT_EQ(rule.requiresOutputToStart, want.requiresOutputToStart);
        EXPECT_EQ(rule.supportsEarlyJoinInput, want.supportsEarlyJoinInput);
        EXPECT_EQ(rule.maxOutputOnlySustainSeconds, want.maxOutputOnlySustainSeconds);
        EXPECT_EQ(rule.priority, want.priority);
        // The original prefixes come first and unchanged; Linux ones may only follow.
        ASSERT_GE(rule.prefixes.size(), want.macPrefixes.size());
        EXPECT_TRUE(
            std::equal(want.macPrefixes.begin(), want.macPrefixes.end(), rule.prefixes.begin()));
        // Stored patterns are already normalised, or they could never match.
        for (const auto& p : rule.prefixes) EXPECT_EQ(MeetingCatalog::normalizedID(p), p);
        for (const auto& n : rule.names) EXPECT_EQ(MeetingCatalog::normalizedID(n), n);
    }
    // 22 is the row count of kRules, one family per row; safariRule must return the row keyed
    // "safari".
    EXPECT_EQ(MeetingCatalog::allFamilies().size(), 22u);
    EXPECT_EQ(MeetingCatalog::safariRule().family, "safari");
}

TEST(MeetingCatalogRules, EveryIdentifierMatchesItsOwnRow) {
    for (const auto& want : kRules) {
        // Both macOS and Linux identifiers go through matchRule with allowSafariWebKit false, so
        // none of them depends on the WebKit allowance.
        for (const auto* ids : {&want.macIDs, &want.linuxIDs}) {
            for (const auto& id : *ids) {
                SCOPED_TRACE(id);
                const auto* rule = MeetingCatalog::matchRule(id, false);
                ASSERT_NE(rule, nullptr);
                EXPECT_EQ(rule->family, want.family);
                // isKnownAppID must agree with matchRule on each of these identifiers.
                EXPECT_TRUE(MeetingCatalog::isKnownAppID(id));
            }
        }
    }
}

// Every pattern a rule carries is claimed by that rule, not shadowed by an earlier one.
TEST(MeetingCatalogRules, NoPatternIsShadowedByAnEarlierRule) {
    for (const auto& rule : MeetingCatalog::rules()) {
        for (const auto* patterns : {&rule.prefixes, &rule.names}) {
            for (const auto& pattern : *patterns) {
                SCOPED_TRACE(pattern);
                // A rule's own stored pattern is fed back in as an identifier; if it resolves to
                // any other family, an earlier rule covers it and the check fails.
                const auto* match = MeetingCatalog::matchRule(pattern, false);
                ASSERT_NE(match, nullptr);
                EXPECT_EQ(match->family, rule.family);
            }
        }
    }
}

struct MatchCase {
    const char* name;
    std::string id;
    bool allowSafariWebKit;
    std::optional<std::string> family;  // absent: no match
};

class MeetingCatalogMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MeetingCatalogMatch, ClaimsTheExpectedFamily) {
    const auto& c = GetParam();
    const auto* rule = MeetingCatalog::matchRule(c.id, c.allowSafariWebKit);
    // A null rule becomes an empty optional so that both outcomes compare in one EXPECT.
    EXPECT_EQ(rule ? std::optional<std::string>(rule->family) : std::nullopt, c.family);
}

// Matching first trims Unicode white space and lowers ASCII, so "US.ZOOM.XOS " still finds zoom,
// and an empty or all-blank id finds nothing. "com.microsoft.edgemac" shares only "com.microsoft."
// with the teams prefixes and goes to edge. WebKit helper ids reach "safari" only with
// allowSafariWebKit, either exactly or followed by a dot and a component, so "webcontentx" fails.
// Ids under the program's own prefix never match, even with a rule prefix after it. An interior
// blank is kept, so "google chrome" equals no stored name.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingCatalogMatch,
    ::testing::Values(
        MatchCase{"zoom_mac", "us.zoom.xos", false, "zoom"},
        MatchCase{"upper_case_with_blank", "US.ZOOM.XOS ", false, "zoom"},
        MatchCase{"unicode_white_space_and_line_breaks", "\t\u00a0us.zoom.Zoom\u2028\n\u3000",
                  false, "zoom"},
        MatchCase{"teams2_through_first_prefix", "com.microsoft.teams2", false, "teams"},
        MatchCase{"edgemac_is_edge_not_teams", "com.microsoft.edgemac", false, "edge"},
        MatchCase{"webkit_helper_needs_safari", "com.apple.webkit.webcontent", false, {}},
        MatchCase{"webkit_helper_with_safari", "com.apple.WebKit.WebContent", true, "safari"},
        MatchCase{"webkit_gpu_with_safari", "com.apple.WebKit.GPU", true, "safari"},
        MatchCase{"webkit_helper_one_more_letter", "com.apple.webkit.webcontentx", true, {}},
        MatchCase{"webkit_helper_with_component", "com.apple.WebKit.WebContent.Foo", true,
                  "safari"},
        MatchCase{"own_prefix", "ai.tarnwick.quorel", false, {}},
        MatchCase{"own_prefix_with_rule_prefix", "ai.tarnwick.quorel.us.zoom.x", true, {}},
        MatchCase{"own_prefix_upper_case", " AI.Tarnwick.Quorel.helper", false, {}},
        MatchCase{"empty", "", false, {}}, MatchCase{"only_white_space", " \n\u2029", true, {}},
        MatchCase{"unknown", "org.gnome.Rhythmbox3", false, {}},
        // Bare names are whole names: other programs that merely begin with one are not claimed.
        MatchCase{"name_is_not_a_prefix_zoom", "zoomer", false, {}},
        MatchCase{"name_is_not_a_prefix_teams", "teamspeak3", false, {}},
        MatchCase{"name_is_not_a_prefix_opera", "operator", false, {}},
        MatchCase{"name_is_not_a_prefix_chrome", "chrome_crashpad_handler", false, {}},
        MatchCase{"name_is_not_a_prefix_slack", "slackware-installer", false, {}},
        MatchCase{"name_is_not_a_suffix", "my-firefox", false, {}},
        MatchCase{"desktop_suffix_only_whole", "firefox.desktopx", false, {}},
        MatchCase{"desktop_suffix_alone", ".desktop", false, {}},
        MatchCase{"interior_blank_kept", "google chrome", false, {}},
        // Non-ASCII letters are not folded onto ASCII ones (KELVIN SIGN is not "k").
        MatchCase{"no_unicode_case_folding", "com.\u212Aagi.kagimacos", false, {}},
        MatchCase{"malformed_utf8", "\xff\xfezoom\xc3", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingCatalogNormalizedID, TrimsUnicodeWhiteSpaceAndLowersAscii) {
    EXPECT_EQ(MeetingCatalog::normalizedID("  Us.Zoom.Zoom\r\n"), "us.zoom.zoom");
    EXPECT_EQ(MeetingCatalog::normalizedID("\u2003\u0085Slack\u202f"), "slack");
    EXPECT_EQ(MeetingCatalog::normalizedID("A B"), "a b");
    EXPECT_EQ(MeetingCatalog::normalizedID("\u2028Zoom\u2029"), "zoom");
    EXPECT_EQ(MeetingCatalog::normalizedID("\u00c9cole"), "\u00c9cole");  // non-ASCII unchanged
    EXPECT_EQ(MeetingCatalog::normalizedID("\xe2\x80"), "\xe2\x80");      // truncated sequence kept
    EXPECT_EQ(MeetingCatalog::normalizedID(" \xa0 "), "\xa0");  // stray continuation byte kept
    EXPECT_EQ(MeetingCatalog::normalizedID("\u3000"), "");
}

// --- analyze / detect ---

AudioProcessSnapshot proc(std::int32_t pid, std::string id, bool input, bool output) {
    // Builds a snapshot from pid, identifier and the input and output flags, leaving the last
    // field empty.
    return {pid, std::move(id), input, output, std::nullopt};
}

// Expected DetectedMeeting from the rule's family, name and kind plus the reported app id; the
// family must be one the catalogue has.
DetectedMeeting meeting(const std::string& family, const std::string& appID) {
    const auto* rule = MeetingCatalog::ruleForFamily(family);
    return {rule->family, rule->appName, appID, rule->kind};
}

struct Flags {
    // Expected per-family flags; appID is the identifier analyze keeps as the family's
    // representative.
    bool hasInput, hasOutput, qualifiesToStart, qualifiesForEarlyJoin;
    std::string appID;
};

struct AnalyzeCase {
    const char* name;
    std::vector<AudioProcessSnapshot> processes;
    std::optional<bool> safariRunning;
    std::optional<std::set<std::string>> enabledFamilies;
    std::map<std::string, Flags> expected;  // the whole map
};

class MeetingCatalogAnalyze : public ::testing::TestWithParam<AnalyzeCase> {};

// A family qualifies to start when it has input, and output as well where its rule sets
// requiresOutputToStart. So zoom input alone qualifies, slack needs both, and chrome with output
// only qualifies for nothing. With input but not the required output, a rule with
// supportsEarlyJoinInput marks qualifiesForEarlyJoin instead.
TEST_P(MeetingCatalogAnalyze, MergesProcessesIntoFamilies) {
    const auto& c = GetParam();
    const auto states =
        MeetingCatalog::analyze(c.processes, kOwnPID, c.safariRunning, c.enabledFamilies);
    // The sizes must match, so analyze may produce no family beyond those listed.
    ASSERT_EQ(states.size(), c.expected.size());
    for (const auto& [family, want] : c.expected) {
        SCOPED_TRACE(family);
        ASSERT_TRUE(states.contains(family));
        const auto& s = states.at(family);
        const auto* rule = MeetingCatalog::ruleForFamily(family);
        EXPECT_EQ(s.meeting, meeting(family, want.appID));
        EXPECT_EQ(s.hasInput, want.hasInput);
        EXPECT_EQ(s.hasOutput, want.hasOutput);
        EXPECT_EQ(s.qualifiesToStart, want.qualifiesToStart);
        EXPECT_EQ(s.qualifiesForEarlyJoin, want.qualifiesForEarlyJoin);
        // Priority and the sustain limit are copied from the family's rule, not taken from any
        // process.
        EXPECT_EQ(s.priority, rule->priority);
        EXPECT_EQ(s.maxOutputOnlySustainSeconds, rule->maxOutputOnlySustainSeconds);
    }
}

// Processes of one family merge their flags. The representative app id is the last process with
// input, or else the first process, and it is kept exactly as reported. The own pid, the own
// identifier, silent processes, unknown ids and families outside enabledFamilies are dropped.
// WebKit helper ids join "safari" when safariRunning is true, or when it is unset and a Safari
// process outside the own pid is present.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingCatalogAnalyze,
    ::testing::Values(
        AnalyzeCase{"slack_input_only_is_early_join",
                    {proc(10, "com.slack.Slack", true, false)},
                    {},
                    {},
                    {{"slack", {true, false, false, true, "com.slack.Slack"}}}},
        AnalyzeCase{"slack_with_output_qualifies_to_start",
                    {proc(10, "slack", true, true)},
                    {},
                    {},
                    {{"slack", {true, true, true, false, "slack"}}}},
        AnalyzeCase{"zoom_input_only_qualifies",
                    {proc(10, "zoom", true, false)},
                    {},
                    {},
                    {{"zoom", {true, false, true, false, "zoom"}}}},
        AnalyzeCase{"chrome_output_only_qualifies_for_nothing",
                    {proc(10, "chrome", false, true)},
                    {},
                    {},
                    {{"chrome", {false, true, false, false, "chrome"}}}},
        AnalyzeCase{"bundle_id_kept_as_reported",
                    {proc(10, "US.ZOOM.XOS ", true, true)},
                    {},
                    {},
                    {{"zoom", {true, true, true, false, "US.ZOOM.XOS "}}}},
        AnalyzeCase{"helpers_merge_representative_is_input_process",
                    {proc(10, "com.google.Chrome.helper", false, true),
                     proc(11, "com.google.Chrome.helper.renderer", true, false)},
                    {},
                    {},
                    {{"chrome", {true, true, true, false, "com.google.Chrome.helper.renderer"}}}},
        AnalyzeCase{
            "representative_is_last_input_process",
            {proc(10, "chromium", true, false), proc(11, "org.chromium.Chromium", true, false),
             proc(12, "google-chrome", false, true)},
            {},
            {},
            {{"chrome", {true, true, true, false, "org.chromium.Chromium"}}}},
        AnalyzeCase{"representative_without_input_is_first_process",
                    {proc(10, "firefox-esr", false, true), proc(11, "firefox", false, true)},
                    {},
                    {},
                    {{"firefox", {false, true, false, false, "firefox-esr"}}}},
        AnalyzeCase{"own_pid_ignored", {proc(kOwnPID, "us.zoom.Zoom", true, true)}, {}, {}, {}},
        AnalyzeCase{
            "own_identifier_ignored", {proc(10, "ai.tarnwick.quorel", true, true)}, {}, {}, {}},
        AnalyzeCase{"silent_process_ignored", {proc(10, "us.zoom.Zoom", false, false)}, {}, {}, {}},
        AnalyzeCase{
            "unknown_process_ignored", {proc(10, "org.gnome.Rhythmbox3", true, true)}, {}, {}, {}},
        AnalyzeCase{"disabled_family_ignored",
                    {proc(10, "teams-for-linux", true, true)},
                    {},
                    std::set<std::string>{"zoom"},
                    {}},
        AnalyzeCase{"enabled_family_kept",
                    {proc(10, "teams-for-linux", true, true), proc(11, "zoom", true, true)},
                    {},
                    std::set<std::string>{"zoom"},
                    {{"zoom", {true, true, true, false, "zoom"}}}},
        AnalyzeCase{"webkit_helper_without_safari_ignored",
                    {proc(10, "com.apple.WebKit.WebContent", true, true)},
                    false,
                    {},
                    {}},
        AnalyzeCase{"webkit_helper_while_safari_runs",
                    {proc(10, "com.apple.WebKit.WebContent", true, true)},
                    true,
                    {},
                    {{"safari", {true, true, true, false, "com.apple.WebKit.WebContent"}}}},
        AnalyzeCase{"webkit_helper_beside_a_safari_process",
                    {proc(10, "com.apple.WebKit.GPU", true, false),
                     proc(11, "com.apple.Safari", false, true)},
                    {},
                    {},
                    {{"safari", {true, true, true, false, "com.apple.WebKit.GPU"}}}},
        AnalyzeCase{"own_safari_process_does_not_count",
                    {proc(10, "com.apple.WebKit.GPU", true, true),
                     proc(kOwnPID, "com.apple.Safari", false, false)},
                    {},
                    {},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Zoom at 100 beats chrome at 50 whatever the process order. With slack only early-join, chrome is
// the one that qualifies, and output-only chrome gives nothing. The fourth argument is
// enabledFamilies, with safariRunning left unset; enabling only "teams" filters zoom out before
// any choice.
TEST(MeetingCatalogDetect, HighestPriorityQualifyingFamilyWins) {
    const std::vector<AudioProcessSnapshot> zoomAndChrome = {proc(10, "google-chrome", true, true),
                                                             proc(11, "zoom", true, true)};
    EXPECT_EQ(MeetingCatalog::detect(zoomAndChrome, kOwnPID), meeting("zoom", "zoom"));

    // Slack without output does not qualify to start; Chrome with both does.
    const std::vector<AudioProcessSnapshot> slackEarly = {proc(10, "slack", true, false),
                                                          proc(11, "chrome", true, true)};
    EXPECT_EQ(MeetingCatalog::detect(slackEarly, kOwnPID), meeting("chrome", "chrome"));

    EXPECT_EQ(MeetingCatalog::detect({proc(10, "chrome", false, true)}, kOwnPID), std::nullopt);
    EXPECT_EQ(MeetingCatalog::detect({proc(10, "zoom", true, true)}, kOwnPID, {},
                                     std::set<std::string>{"teams"}),
              std::nullopt);
}

// Equal priorities go to the family listed first in the catalogue, whatever the key order.
TEST(MeetingCatalogDetect, EqualPrioritiesFollowCatalogueOrder) {
    // Around, tuple and chime all have 80 and around's row comes first; tuple's row precedes
    // chime's; at 60 the whatsapp row precedes telegram.
    EXPECT_EQ(MeetingCatalog::detect(
                  {proc(1, "com.amazon.amazonchime", true, true),
                   proc(2, "app.tuple.app", true, true), proc(3, "co.around.Around", true, true)},
                  kOwnPID)
                  ->family,
              "around");
    EXPECT_EQ(MeetingCatalog::detect({proc(1, "app.tuple.app", true, true),
                                      proc(2, "com.amazon.amazonchime", true, true)},
                                     kOwnPID)
                  ->family,
              "tuple");
    EXPECT_EQ(MeetingCatalog::detect({proc(1, "telegram-desktop", true, true),
                                      proc(2, "desktop.WhatsApp", true, true)},
                                     kOwnPID)
                  ->family,
              "whatsapp");
}

TEST(MeetingCatalogDetect, BestForEarlyJoinPicksAmongEarlyJoinStates) {
    // Neither input-only family qualifies to start, so bestToStart is null; only slack supports
    // early join, so bestForEarlyJoin picks it over chrome.
    const auto states = MeetingCatalog::analyze(
        {proc(1, "slack", true, false), proc(2, "chrome", true, false)}, kOwnPID);
    EXPECT_EQ(MeetingCatalog::bestToStart(states), nullptr);
    ASSERT_NE(MeetingCatalog::bestForEarlyJoin(states), nullptr);
    EXPECT_EQ(MeetingCatalog::bestForEarlyJoin(states)->meeting.family, "slack");
}

TEST(MeetingCatalogGroups, SixGroupsCoverEveryFamilyOnce) {
    const auto& groups = MeetingCatalog::appGroups();
    std::vector<std::string> ids;
    for (const auto& g : groups) ids.push_back(g.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"slack", "chrome", "zoom", "teams", "browsers", "other"}));
    // The browsers group lists arc before safari, unlike the catalogue order, and the comparison
    // covers every field.
    EXPECT_EQ(groups[4],
              (MeetingAppGroup{
                  "browsers",
                  "Other Browsers",
                  "Safari, Arc, Brave, Edge, Firefox, Vivaldi, Opera, Orion",
                  "safari",
                  {"arc", "safari", "brave", "edge", "firefox", "vivaldi", "opera", "orion"}}));
    EXPECT_EQ(groups[5].name, "FaceTime, Webex & Chat");
    EXPECT_EQ(groups[5].symbol, "phone");
    EXPECT_EQ(groups[3].symbol, "person.3");

    // Every catalogue family must appear exactly once across the groups, and an equal map size
    // means no group names a family outside the catalogue.
    std::map<std::string, int> seen;
    for (const auto& g : groups) {
        for (const auto& f : g.families) ++seen[f];
    }
    for (const auto& family : MeetingCatalog::allFamilies()) {
        EXPECT_EQ(seen[family], 1) << family;
    }
    EXPECT_EQ(seen.size(), MeetingCatalog::allFamilies().size());
}

TEST(MeetingCatalogGroups, ApplicationsWithoutALinuxVersionAreKeptButNeverShown) {
    std::set<std::string> notOnLinux;
    std::set<std::string> hiddenNames;
    for (const auto& rule : MeetingCatalog::rules()) {
        // availableOnLinux false marks a rule that still matches and is still enabled by stored
        // groups, but is left out of what is shown.
        if (rule.availableOnLinux) continue;
        notOnLinux.insert(rule.family);
        hiddenNames.insert(rule.appName);
    }
    EXPECT_EQ(notOnLinux,
              (std::set<std::string>{"facetime", "avconferenced", "arc", "safari", "orion"}));
    // Still in the data: identifiers match and stored groups enable them.
    EXPECT_EQ(MeetingCatalog::matchRule("com.apple.Safari", false)->family, "safari");
    // familiesOfGroups still expands "browsers" to hidden families, so a stored selection keeps
    // enabling them.
    EXPECT_TRUE(MeetingCatalog::familiesOfGroups({"browsers"}).contains("orion"));

    const auto& shown = MeetingCatalog::shownAppGroups();
    std::vector<std::string> ids;
    for (const auto& g : shown) ids.push_back(g.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"slack", "chrome", "zoom", "teams", "browsers", "other"}));
    // In the shown form the hidden families drop out of both the family list and the detail text,
    // while id, name and the "safari" field stay as they were.
    EXPECT_EQ(shown[4], (MeetingAppGroup{"browsers",
                                         "Other Browsers",
                                         "Brave, Edge, Firefox, Vivaldi, Opera",
                                         "safari",
                                         {"brave", "edge", "firefox", "vivaldi", "opera"}}));
    // The last group's name and detail lose the hidden application names, and its detail now lists
    // only names of families still shown.
    EXPECT_EQ(shown[5].name, "Webex & Chat");
    EXPECT_EQ(shown[5].detail, "Webex, Discord, WhatsApp, Telegram, Chime, Tuple, Around");

    // No shown text names them, and every application that is available stays in its group.
    std::set<std::string> shownFamilies;
    for (const auto& g : shown) {
        // Each hidden appName is searched as a plain substring of every shown name and detail; the
        // later loop requires a family to be shown exactly when it is available on Linux.
        for (const auto& name : hiddenNames) {
            EXPECT_EQ(g.name.find(name), std::string::npos) << g.name;
            EXPECT_EQ(g.detail.find(name), std::string::npos) << g.detail;
        }
        shownFamilies.insert(g.families.begin(), g.families.end());
    }
    for (const auto& family : MeetingCatalog::allFamilies()) {
        EXPECT_EQ(shownFamilies.contains(family), !notOnLinux.contains(family)) << family;
    }
}

TEST(MeetingCatalogGroups, EnabledGroupsBecomeTheUnionOfTheirFamilies) {
    // The result is the union of the named groups' families; an unknown group id adds nothing and
    // causes no failure.
    EXPECT_EQ(MeetingCatalog::familiesOfGroups({"zoom", "browsers", "no-such-group"}),
              (std::set<std::string>{"zoom", "arc", "safari", "brave", "edge", "firefox", "vivaldi",
                                     "opera", "orion"}));
    EXPECT_TRUE(MeetingCatalog::familiesOfGroups({}).empty());
}

TEST(MeetingDetectionModes, RawTextsAndLabels) {
    struct Row {
        MeetingDetectionMode mode;
        const char* raw;
        const char* label;
        const char* shortLabel;
    };
    // Rows must follow the order of allMeetingDetectionModes, and each raw string must round-trip
    // through toString and meetingDetectionModeFromString.
    const Row rows[] = {
        {MeetingDetectionMode::automatic, "automatic", "Auto-record & stop", "Auto"},
        {MeetingDetectionMode::prompt, "prompt", "Ask before recording", "Ask"},
        {MeetingDetectionMode::off, "off", "Off", "Off"},
    };
    ASSERT_EQ(allMeetingDetectionModes.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(allMeetingDetectionModes[i], r.mode);
        EXPECT_EQ(toString(r.mode), r.raw);
        EXPECT_EQ(meetingDetectionModeFromString(r.raw), r.mode);
        EXPECT_EQ(label(r.mode), r.label);
        EXPECT_EQ(shortLabel(r.mode), r.shortLabel);
    }
    // Parsing is exact: a capitalised spelling or an empty string gives no mode, and
    // kindFromString likewise accepts only the enumerator spelling, rejecting "native".
    EXPECT_EQ(meetingDetectionModeFromString("Automatic"), std::nullopt);
    EXPECT_EQ(meetingDetectionModeFromString(""), std::nullopt);
    EXPECT_EQ(DetectedMeeting::kindFromString("browserCall"), Kind::browserCall);
    EXPECT_EQ(DetectedMeeting::kindFromString("native"), std::nullopt);
}

}  // namespace
}  // namespace quorel
