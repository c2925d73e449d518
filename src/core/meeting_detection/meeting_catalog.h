#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting_detection/audio_process_snapshot.h"
#include "core/meeting_detection/detected_meeting.h"
#include "core/meeting_detection/family_audio_state.h"
#include "core/meeting_detection/meeting_app_group.h"

namespace quorel {

// The fixed knowledge of which applications hold online meetings and how their audio behaves:
// which audio processes belong to a known meeting application, how an application's helper
// processes merge into one family, and whether a family's audio is strong enough to start a
// recording. Pure functions on plain values; the tables are built once and never change.
//
// Application identifiers are compared in normalised form (normalizedID: white space trimmed,
// ASCII letters lower-cased). A rule claims an identifier that begins with one of its
// `prefixes` (reverse-DNS ids: macOS bundle ids and Flatpak app ids) or that equals one of its
// `names` (Linux executable names and desktop-file ids, also with a ".desktop" suffix). Bare
// names are matched exactly, not as prefixes, so that "zoom" does not claim "zoomer" and
// "teams" does not claim "teamspeak3".
class MeetingCatalog {
  public:
    // One known meeting application.
    struct Rule {
        std::string family;   // family key, unique among the rules
        std::string appName;  // display name
        DetectedMeeting::Kind kind = DetectedMeeting::Kind::nativeApp;
        std::vector<std::string> prefixes;   // lower-case identifier prefixes (need not end in ".")
        std::vector<std::string> names;      // lower-case identifiers matched exactly
        bool requiresOutputToStart = false;  // microphone use alone does not start
        bool supportsEarlyJoinInput = false;  // microphone alone starts after the longer debounce
        std::optional<double> maxOutputOnlySustainSeconds;  // absent = output-only never expires
        int priority = 0;  // higher wins when several families qualify
        // False for applications that have no Linux version (FaceTime, Safari, ...): their rules
        // stay so that identifiers and stored settings keep their meaning, but the user is never
        // offered them.
        bool availableOnLinux = true;

        bool operator==(const Rule&) const = default;
    };

    // Identifiers of the application itself; never a meeting.
    static constexpr std::string_view ownPrefix = "ai.tarnwick.quorel";
    // WebKit helper processes count as Safari while Safari runs (macOS only).
    static constexpr std::array<std::string_view, 2> webKitHelperIDs{"com.apple.webkit.gpu",
                                                                     "com.apple.webkit.webcontent"};

    // The 22 rules, in matching order (the first rule that claims an identifier wins).
    static const std::vector<Rule>& rules();
    // The six settings switches, in display order. Every family is in exactly one group. The
    // data as stored settings name it: also the families and texts of applications that have no
    // Linux version.
    static const std::vector<MeetingAppGroup>& appGroups();
    // The switches as the settings and the setup list them: the groups with at least one
    // application available on Linux, their families limited to those, and their name and detail
    // without the list items that name an application without a Linux version ("Safari, Arc,
    // Brave" becomes "Brave"). The ids are those of appGroups().
    static const std::vector<MeetingAppGroup>& shownAppGroups();
    // Every rule's family key.
    static const std::set<std::string>& allFamilies();
    // The rule of family "safari".
    static const Rule& safariRule();
    // The rule whose family equals `family` exactly, or null.
    static const Rule* ruleForFamily(std::string_view family);
    // The union of the families of the groups whose id is in `groupIDs` (unknown ids add none).
    static std::set<std::string> familiesOfGroups(const std::set<std::string>& groupIDs);

    // `id` with leading and trailing Unicode white space (including line breaks) removed and
    // ASCII letters lower-cased. Used for comparison only.
    static std::string normalizedID(std::string_view id);

    // The first rule that claims `appID`; with `allowSafariWebKit`, an identifier no rule
    // claims that equals a WebKit helper id, or begins with one followed by ".", is Safari's.
    // Null for an empty identifier, one of the application itself, or an unknown one. The
    // result points into rules() and stays valid for the life of the program.
    static const Rule* matchRule(std::string_view appID, bool allowSafariWebKit);
    // matchRule(appID, false) is not null.
    static bool isKnownAppID(std::string_view appID);

    // Merges the audio processes into per-family states. Ignored: the process `ownPID`, processes
    // running neither input nor output, identifiers no rule claims, and families not in
    // `enabledFamilies` (absent = every family enabled). WebKit helpers count as Safari when
    // `safariRunning` is true or a process other than `ownPID` has a Safari identifier. A
    // family's appID is that of its last input-capturing process, else of its first process,
    // exactly as the snapshot spells it.
    static FamilyStates analyze(
        const std::vector<AudioProcessSnapshot>& processes, std::int32_t ownPID,
        std::optional<bool> safariRunning = std::nullopt,
        const std::optional<std::set<std::string>>& enabledFamilies = std::nullopt);

    // The best family of analyze(...) that qualifies to start, or absent.
    static std::optional<DetectedMeeting> detect(
        const std::vector<AudioProcessSnapshot>& processes, std::int32_t ownPID,
        std::optional<bool> safariRunning = std::nullopt,
        const std::optional<std::set<std::string>>& enabledFamilies = std::nullopt);

    // Among the states that `include` accepts, the one with the highest priority; on equal
    // priority the family whose rule comes first in rules() (families without a rule last, then
    // by key). Null when none is accepted.
    static const FamilyAudioState* best(
        const FamilyStates& families, const std::function<bool(const FamilyAudioState&)>& include);
    // best() among the states with qualifiesToStart / with qualifiesForEarlyJoin.
    static const FamilyAudioState* bestToStart(const FamilyStates& families);
    static const FamilyAudioState* bestForEarlyJoin(const FamilyStates& families);
};

}  // namespace quorel
