/*
 * Holds the fixed table of meeting-application rules and the settings groups built on it, and
 * turns a list of audio processes into per-family audio states. An application ID is trimmed of
 * Unicode white space and has its ASCII letters lower-cased. It is then matched against each rule
 * in table order, by prefix or by exact name (also with a trailing .desktop removed), and the
 * first rule that claims it wins. analyze() merges matching processes per family, and best() picks
 * the highest-priority qualifying family, breaking ties by table position. Every table is a
 * function-local static built on first use and never changed afterwards.
 */
#include "core/meeting_detection/meeting_catalog.h"

#include <algorithm>
#include <map>

namespace quorel {
namespace {

using Kind = DetectedMeeting::Kind;

// Browser tabs that only play sound (a video after the call) stop counting as a meeting after
// this long.
constexpr double kBrowserOutputOnlySeconds = 90;

// Passed last to rule() for an application that has no Linux version.
constexpr bool kNotOnLinux = false;

// availableOnLinux defaults to true, so only rows that pass kNotOnLinux are hidden by
// makeShownGroups.
MeetingCatalog::Rule rule(std::string family, std::string appName, Kind kind,
                          std::vector<std::string> prefixes, std::vector<std::string> names,
                          bool requiresOutputToStart, bool supportsEarlyJoinInput,
                          std::optional<double> maxOutputOnlySustainSeconds, int priority,
                          bool availableOnLinux = true) {
    return {std::move(family),
            std::move(appName),
            kind,
            std::move(prefixes),
            std::move(names),
            requiresOutputToStart,
            supportsEarlyJoinInput,
            maxOutputOnlySustainSeconds,
            priority,
            availableOnLinux};
}

std::vector<MeetingCatalog::Rule> makeRules() {
    // Rows are tried in this order, so when two rows could claim one ID, the earlier row wins.
    // Between families that both qualify, priority decides and row order only breaks ties. Every
    // prefix and name is compared with a lower-cased ID, so an entry containing upper-case letters
    // could never match.
    const auto none = std::nullopt;
    // Browser rows share the output-only limit; the other rows pass none, meaning no limit.
    const auto browser = kBrowserOutputOnlySeconds;
    // Prefixes: macOS bundle ids first, then Flatpak app ids (lower-case). Names: Linux
    // executable names and desktop-file ids of native packages.
    return {
        rule("zoom", "Zoom", Kind::nativeApp, {"us.zoom."},  // also Flatpak us.zoom.Zoom
             {"zoom", "zoomlauncher"}, false, false, none, 100),
        rule("teams", "Microsoft Teams", Kind::nativeApp,
             {"com.microsoft.teams", "com.microsoft.teams2",
              "com.github.ismaelmartinez.teams_for_linux"},
             {"teams", "teams-insiders", "teams-for-linux"}, false, false, none, 95),
        rule("webex", "Webex", Kind::nativeApp, {"com.cisco.webex", "com.webex."},
             {"webex", "ciscocollabhost"}, false, false, none, 90),
        rule("facetime", "FaceTime", Kind::nativeApp, {"com.apple.facetime"}, {}, false, false,
             none, 85, kNotOnLinux),
        rule("avconferenced", "FaceTime", Kind::nativeApp, {"com.apple.avconferenced"}, {}, true,
             false, none, 84, kNotOnLinux),
        rule("around", "Around", Kind::nativeApp, {"co.around."}, {}, false, false, none, 80),
        rule("tuple", "Tuple", Kind::nativeApp, {"app.tuple."}, {}, false, false, none, 80),
        rule("chime", "Amazon Chime", Kind::nativeApp, {"com.amazon.amazonchime"}, {}, false, false,
             none, 80),
        rule("skype", "Skype", Kind::nativeApp, {"com.skype.skype", "com.skype.client"},
             {"skypeforlinux"}, false, false, none, 75),
        rule("slack", "Slack", Kind::nativeApp, {"com.tinyspeck.slackmacgap", "com.slack.slack"},
             {"slack"}, true, true, none, 70),
        rule("discord", "Discord", Kind::nativeApp, {"com.hnc.discord", "com.discordapp.discord"},
             {"discord", "discordptb", "discordcanary", "discord-ptb", "discord-canary"}, true,
             false, none, 65),
        rule("whatsapp", "WhatsApp", Kind::nativeApp, {"net.whatsapp.whatsapp", "desktop.whatsapp"},
             {}, true, false, none, 60),
        rule("telegram", "Telegram", Kind::nativeApp,
             {"ru.keepcoder.telegram", "org.telegram."},  // also Flatpak org.telegram.desktop
             {"telegram-desktop", "telegram"}, true, false, none, 60),
        // Chromium shares Chrome's engine and its meeting sites; it has no row of its own.
        rule("chrome", "Google Chrome", Kind::browserCall,
             {"com.google.chrome", "org.chromium.chromium"},  // also Flatpak com.google.Chrome
             {"chrome", "google-chrome", "google-chrome-stable", "google-chrome-beta",
              "google-chrome-unstable", "chromium", "chromium-browser"},
             true, false, browser, 50),
        rule("arc", "Arc", Kind::browserCall, {"company.thebrowser.browser"}, {}, true, false,
             browser, 48, kNotOnLinux),
        rule("safari", "Safari", Kind::browserCall, {"com.apple.safari"}, {}, true, false, browser,
             46, kNotOnLinux),
        rule("brave", "Brave", Kind::browserCall, {"com.brave.browser"},  // also Flatpak
             {"brave", "brave-browser", "brave-browser-stable", "brave-browser-beta",
              "brave-browser-nightly"},
             true, false, browser, 44),
        rule("edge", "Microsoft Edge", Kind::browserCall,
             {"com.microsoft.edgemac", "com.microsoft.edge"},
             {"msedge", "microsoft-edge", "microsoft-edge-stable", "microsoft-edge-beta",
              "microsoft-edge-dev"},
             true, false, browser, 42),
        rule("firefox", "Firefox", Kind::browserCall, {"org.mozilla.firefox"},  // also Flatpak
             {"firefox", "firefox-esr", "firefox-bin"}, true, false, browser, 40),
        rule("vivaldi", "Vivaldi", Kind::browserCall, {"com.vivaldi.vivaldi"},  // also Flatpak
             {"vivaldi", "vivaldi-bin", "vivaldi-stable"}, true, false, browser, 38),
        rule("opera", "Opera", Kind::browserCall, {"com.operasoftware.opera", "com.opera.opera"},
             {"opera"}, true, false, browser, 36),
        rule("orion", "Orion", Kind::browserCall, {"com.kagi.kagimacos"}, {}, true, false, browser,
             34, kNotOnLinux),
    };
}

// Each group lists the families its switch enables, and familiesOfGroups unions them. The ids are
// what settings store, so changing an id changes which families saved settings enable.
std::vector<MeetingAppGroup> makeGroups() {
    return {
        {"slack", "Slack", "Slack Huddles & calls", "number", {"slack"}},
        {"chrome", "Google Chrome", "Google Meet, Teams Web, Zoom Web", "globe", {"chrome"}},
        {"zoom", "Zoom", "Zoom Workplace & calls", "video", {"zoom"}},
        {"teams", "Microsoft Teams", "Classic & New Teams", "person.3", {"teams"}},
        {"browsers",
         "Other Browsers",
         "Safari, Arc, Brave, Edge, Firefox, Vivaldi, Opera, Orion",
         "safari",
         {"arc", "safari", "brave", "edge", "firefox", "vivaldi", "opera", "orion"}},
        {"other",
         "FaceTime, Webex & Chat",
         "FaceTime, Webex, Discord, WhatsApp, Telegram, Chime, Tuple, Around",
         "phone",
         {"webex", "facetime", "avconferenced", "around", "tuple", "chime", "skype", "discord",
          "whatsapp", "telegram"}},
    };
}

// `text` without the items of its ", "-separated list that are in `hidden`.
std::string withoutItems(const std::string& text, const std::set<std::string>& hidden) {
    std::string kept;
    std::size_t start = 0;
    // `start <= size` lets a final item be read even when it is empty. After the last item, start
    // becomes size + 2 and the loop ends. For example, "A, B, C" with B hidden gives "A, C".
    while (start <= text.size()) {
        std::size_t end = text.find(", ", start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!hidden.contains(item)) {
            if (!kept.empty()) kept += ", ";
            kept += item;
        }
        start = end + 2;
    }
    return kept;
}

std::vector<MeetingAppGroup> makeShownGroups(const std::vector<MeetingCatalog::Rule>& rules,
                                             const std::vector<MeetingAppGroup>& groups) {
    // Collects the family keys and display names of rows with availableOnLinux false.
    std::set<std::string> hiddenFamilies;
    std::set<std::string> hiddenNames;
    for (const auto& rule : rules) {
        if (rule.availableOnLinux) continue;
        hiddenFamilies.insert(rule.family);
        hiddenNames.insert(rule.appName);
    }
    // A name that some available application also goes by stays.
    for (const auto& rule : rules) {
        if (rule.availableOnLinux) hiddenNames.erase(rule.appName);
    }
    std::vector<MeetingAppGroup> shown;
    for (MeetingAppGroup group : groups) {
        // A group left with no families is dropped entirely. The others keep their id, so saved
        // settings still match them.
        std::erase_if(group.families,
                      [&](const std::string& family) { return hiddenFamilies.contains(family); });
        if (group.families.empty()) continue;
        // Only whole ", "-separated items are removed, so a hidden name joined to others by "&"
        // inside one item stays.
        group.name = withoutItems(group.name, hiddenNames);
        group.detail = withoutItems(group.detail, hiddenNames);
        shown.push_back(std::move(group));
    }
    return shown;
}

// Decodes the UTF-8 code point that starts at `text[i]`; sets `length` to its byte count.
// A malformed byte decodes as U+FFFD (never white space) with length 1.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three
    // and 11110xxx four. A continuation byte or any other lead byte gives 0.
    std::size_t count = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xE  ? 3
                        : (byte >> 3) == 0x1E ? 4
                                              : 0;
    constexpr char32_t replacement = 0xFFFD;
    // A sequence cut off by the end of the text is treated as one bad byte, so callers always
    // advance by at least one.
    if (count == 0 || i + count > text.size()) {
        length = 1;
        return replacement;
    }
    // Keeps the payload bits of the lead byte. For count 2 the mask is 0xFF >> 3 = 0x1F, for 3 it
    // is 0x0F, and for 4 it is 0x07.
    char32_t cp = count == 1 ? byte : byte & (0xFF >> (count + 1));
    for (std::size_t k = 1; k < count; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return replacement;
        }
        // Each continuation byte adds six bits. For example, 0xE2 0x80 0xA8 gives 0x2 << 12 | 0x0
        // << 6 | 0x28 = U+2028.
        cp = (cp << 6) | (next & 0x3F);
    }
    length = count;
    return cp;
}

// Unicode white space and line breaks: the separators (Zs, Zl, Zp) and the controls
// U+0009..U+000D and U+0085.
bool isWhiteSpace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Where the code point that ends just before `end` begins.
std::size_t startOfLastCodePoint(std::string_view text, std::size_t end) {
    // Requires end > 0. It steps back over at most three continuation bytes, so the start is at
    // most four bytes before end. On malformed text the result may still be a continuation byte,
    // which decodeAt then reports as U+FFFD.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

bool claims(const MeetingCatalog::Rule& rule, std::string_view id) {
    for (const auto& prefix : rule.prefixes) {
        // A plain starts_with, so a prefix without a trailing dot also claims longer IDs that
        // merely begin with it.
        if (id.starts_with(prefix)) return true;
    }
    constexpr std::string_view desktopSuffix = ".desktop";
    // A name matches the whole ID, or the ID without a trailing ".desktop": "x.desktop" gives the
    // stem "x". The stem is empty for IDs without that suffix.
    const auto stem = id.ends_with(desktopSuffix) ? id.substr(0, id.size() - desktopSuffix.size())
                                                  : std::string_view{};
    for (const auto& name : rule.names) {
        if (id == name || stem == name) return true;
    }
    return false;
}

const MeetingCatalog::Rule* matchNormalized(std::string_view id, bool allowSafariWebKit) {
    // The program's own IDs are excluded before any rule is tried, and an empty ID never matches.
    if (id.empty() || id.starts_with(MeetingCatalog::ownPrefix)) return nullptr;
    for (const auto& rule : MeetingCatalog::rules()) {
        if (claims(rule, id)) return &rule;
    }
    // WebKit helper IDs map to the safariRule() row only when the caller allows it. A helper
    // matches when the ID equals it exactly, or when the helper is followed by a dot and more
    // text.
    if (allowSafariWebKit) {
        for (auto helper : MeetingCatalog::webKitHelperIDs) {
            if (id == helper ||
                (id.starts_with(helper) && id.size() > helper.size() && id[helper.size()] == '.')) {
                return &MeetingCatalog::safariRule();
            }
        }
    }
    return nullptr;
}

// Position of a family's rule in the table; unknown families after every rule.
std::size_t rank(const std::string& family) {
    const auto& rules = MeetingCatalog::rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].family == family) return i;
    }
    return rules.size();
}

// One family while its processes are merged.
struct Aggregate {
    // Points into the static rule table, which is never changed, so the pointer stays valid.
    const MeetingCatalog::Rule* rule;
    // The ID as the process reported it, not normalized.
    std::string appID;
    bool hasInput = false;
    bool hasOutput = false;
};

}  // namespace

const std::vector<MeetingCatalog::Rule>& MeetingCatalog::rules() {
    // C++ initializes the static exactly once, even when several threads make the first call at
    // the same time.
    static const std::vector<Rule> table = makeRules();
    return table;
}

const std::vector<MeetingAppGroup>& MeetingCatalog::appGroups() {
    static const std::vector<MeetingAppGroup> groups = makeGroups();
    return groups;
}

const std::vector<MeetingAppGroup>& MeetingCatalog::shownAppGroups() {
    // Calls rules() and appGroups() first, so their statics exist before this one is built.
    static const std::vector<MeetingAppGroup> groups = makeShownGroups(rules(), appGroups());
    return groups;
}

const std::set<std::string>& MeetingCatalog::allFamilies() {
    static const std::set<std::string> families = [] {
        std::set<std::string> all;
        for (const auto& rule : rules()) all.insert(rule.family);
        return all;
    }();
    return families;
}

const MeetingCatalog::Rule& MeetingCatalog::safariRule() {
    // Dereferenced once, on first use. This relies on the table having a row whose family is
    // "safari".
    static const Rule& safari = *ruleForFamily("safari");
    return safari;
}

const MeetingCatalog::Rule* MeetingCatalog::ruleForFamily(std::string_view family) {
    for (const auto& rule : rules()) {
        if (rule.family == family) return &rule;
    }
    return nullptr;
}

std::set<std::string> MeetingCatalog::familiesOfGroups(const std::set<std::string>& groupIDs) {
    std::set<std::string> families;
    // Unknown group IDs are ignored, and a family that appears in two chosen groups is inserted
    // once.
    for (const auto& group : appGroups()) {
        if (groupIDs.contains(group.id))
            families.insert(group.families.begin(), group.families.end());
    }
    return families;
}

std::string MeetingCatalog::normalizedID(std::string_view id) {
    std::size_t begin = 0;
    // Skips leading code points while they are white space. A malformed byte decodes as U+FFFD,
    // which stops the trim.
    while (begin < id.size()) {
        std::size_t length = 0;
        if (!isWhiteSpace(decodeAt(id, begin, length))) break;
        begin += length;
    }
    std::size_t end = id.size();
    while (end > begin) {
        // std::max keeps the backward scan out of the leading part that has already been trimmed.
        const std::size_t start = std::max(begin, startOfLastCodePoint(id, end));
        std::size_t length = 0;
        const char32_t cp = decodeAt(id, start, length);
        // If the decoded sequence does not end exactly at `end`, the tail is malformed and
        // trimming stops there.
        if (start + length != end || !isWhiteSpace(cp)) break;
        end = start;
    }
    std::string result(id.substr(begin, end - begin));
    for (auto& c : result) {
        // Lowers only ASCII letters, byte by byte, and keeps every other byte, so "
        // Com.Example.App\t" becomes "com.example.app".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

const MeetingCatalog::Rule* MeetingCatalog::matchRule(std::string_view appID,
                                                      bool allowSafariWebKit) {
    return matchNormalized(normalizedID(appID), allowSafariWebKit);
}

bool MeetingCatalog::isKnownAppID(std::string_view appID) {
    // Passes false, so WebKit helper IDs alone never count as known.
    return matchRule(appID, false) != nullptr;
}

FamilyStates MeetingCatalog::analyze(const std::vector<AudioProcessSnapshot>& processes,
                                     std::int32_t ownPID, std::optional<bool> safariRunning,
                                     const std::optional<std::set<std::string>>& enabledFamilies) {
    // Helper processes count as the browser when the caller says it runs. When the caller says no
    // or does not know, they count as the browser if any process other than our own has a
    // normalized ID starting with that prefix.
    bool webKitIsSafari = safariRunning.value_or(false);
    if (!webKitIsSafari) {
        webKitIsSafari = std::any_of(processes.begin(), processes.end(), [&](const auto& p) {
            return p.pid != ownPID && normalizedID(p.appID).starts_with("com.apple.safari");
        });
    }

    std::map<std::string, Aggregate> aggregates;
    for (const auto& process : processes) {
        // Our own process is ignored, as is any process that is neither capturing nor playing
        // audio.
        if (process.pid == ownPID) continue;
        if (!process.isRunningInput && !process.isRunningOutput) continue;
        const Rule* rule = matchNormalized(normalizedID(process.appID), webKitIsSafari);
        if (rule == nullptr) continue;
        // When enabledFamilies is given, families outside it are dropped, and an empty set drops
        // them all. When it is absent, every family counts.
        if (enabledFamilies && !enabledFamilies->contains(rule->family)) continue;

        // The first matching process seeds the family's appID, and each later process with input
        // overrides it. For example, processes A (output only), then B (input), then C (input)
        // give C's appID, with hasInput and hasOutput both true.
        auto [it, added] = aggregates.try_emplace(rule->family, Aggregate{rule, process.appID});
        Aggregate& aggregate = it->second;
        if (process.isRunningInput) {
            aggregate.appID = process.appID;
            aggregate.hasInput = true;
        }
        if (process.isRunningOutput) aggregate.hasOutput = true;
    }

    FamilyStates states;
    for (const auto& [family, aggregate] : aggregates) {
        const Rule& r = *aggregate.rule;
        FamilyAudioState state;
        state.meeting = {r.family, r.appName, aggregate.appID, r.kind};
        state.hasInput = aggregate.hasInput;
        state.hasOutput = aggregate.hasOutput;
        state.priority = r.priority;
        // With input only, a family qualifies to start when its row has requiresOutputToStart
        // false. With both input and output, it qualifies regardless.
        state.qualifiesToStart =
            aggregate.hasInput && (aggregate.hasOutput || !r.requiresOutputToStart);
        // Early join needs input without output on a row with supportsEarlyJoinInput set, so such
        // a family can qualify for early join while not qualifying to start.
        state.qualifiesForEarlyJoin =
            aggregate.hasInput && !aggregate.hasOutput && r.supportsEarlyJoinInput;
        state.maxOutputOnlySustainSeconds = r.maxOutputOnlySustainSeconds;
        // A family with output only is still added, with both qualify flags false, so callers can
        // see it and its sustain limit.
        states.emplace(family, std::move(state));
    }
    return states;
}

std::optional<DetectedMeeting> MeetingCatalog::detect(
    const std::vector<AudioProcessSnapshot>& processes, std::int32_t ownPID,
    std::optional<bool> safariRunning,
    const std::optional<std::set<std::string>>& enabledFamilies) {
    // Returns only a family that qualifies to start; an early-join candidate is never returned
    // here.
    const auto families = analyze(processes, ownPID, safariRunning, enabledFamilies);
    if (const auto* state = bestToStart(families)) return state->meeting;
    return std::nullopt;
}

const FamilyAudioState* MeetingCatalog::best(
    const FamilyStates& families, const std::function<bool(const FamilyAudioState&)>& include) {
    const FamilyAudioState* chosen = nullptr;
    std::size_t chosenRank = 0;
    // The map is walked by key, so among families without a rule the first key wins.
    for (const auto& [family, state] : families) {
        if (!include(state)) continue;
        const std::size_t r = rank(family);
        // Higher priority wins, and equal priority goes to the row earlier in the table: two
        // families at priority 80 with ranks 5 and 6 yield rank 5. A family without a rule gets
        // rank rules().size() and loses ties to any known family.
        if (chosen == nullptr || state.priority > chosen->priority ||
            (state.priority == chosen->priority && r < chosenRank)) {
            chosen = &state;
            chosenRank = r;
        }
    }
    // nullptr when no family passes `include`, which includes an empty map.
    return chosen;
}

const FamilyAudioState* MeetingCatalog::bestToStart(const FamilyStates& families) {
    return best(families, [](const FamilyAudioState& s) { return s.qualifiesToStart; });
}

const FamilyAudioState* MeetingCatalog::bestForEarlyJoin(const FamilyStates& families) {
    return best(families, [](const FamilyAudioState& s) { return s.qualifiesForEarlyJoin; });
}

}  // namespace quorel
