/*
 * Picks one identifier for an audio process by offering candidates to a Search, in a fixed order,
 * until the known-identifier predicate accepts one. resolve tries what the stream reported first,
 * then ownIdentities of the process, then those of its ancestors found through parentPid. The
 * ProcessTable is held by reference and queried anew on every call, with nothing cached between
 * calls.
 */
#include "meeting_monitor/process_identity_resolver.h"

#include <algorithm>
#include <optional>

#include "meeting_monitor/app_unit_name.h"
#include "meeting_monitor/flatpak_info.h"
#include "meeting_monitor/identity_text.h"

namespace quorel {

namespace {

// Keeps the first non-empty identifier and reports whether one is known.
class Search {
  public:
    explicit Search(const ProcessIdentityResolver::IsKnown& isKnown) : isKnown_(isKnown) {}

    // Trims before testing, so blank text never reaches the predicate. Returns true only for a
    // known identifier, which tells the caller to stop. An unknown identifier is kept only when no
    // fallback is held yet, so the earliest one stands in.
    bool offer(std::string_view candidate) {
        const std::string_view trimmed = IdentityText::trim(candidate);
        if (trimmed.empty()) return false;
        if (isKnown_(trimmed)) {
            found_ = std::string(trimmed);
            return true;
        }
        if (fallback_.empty()) fallback_ = std::string(trimmed);
        return false;
    }

    // Rvalue-qualified because it moves the stored strings out; the Search is not to be used
    // afterwards.
    std::string result() && { return found_ ? std::move(*found_) : std::move(fallback_); }

  private:
    // Refers to the resolver's predicate, so a Search must not outlive the resolver that made it.
    const ProcessIdentityResolver::IsKnown& isKnown_;
    std::optional<std::string> found_;
    std::string fallback_;
};

}  // namespace

ProcessIdentityResolver::ProcessIdentityResolver(const ProcessTable& processes, IsKnown isKnown)
    : processes_(processes), isKnown_(std::move(isKnown)) {}

std::vector<std::string> ProcessIdentityResolver::ownIdentities(std::int32_t pid) const {
    std::vector<std::string> identities;
    const auto add = [&](std::string_view identity) {
        const std::string_view trimmed = IdentityText::trim(identity);
        if (trimmed.empty()) return;
        // Repeats are dropped, so a Flatpak whose unit names the same application id contributes
        // it only once.
        if (std::find(identities.begin(), identities.end(), trimmed) != identities.end()) return;
        identities.emplace_back(trimmed);
    };

    std::optional<AppUnitName> unit;
    if (const auto groups = processes_.controlGroups(pid))
        unit = AppUnitName::fromControlGroups(*groups);
    // Candidates are added in this order: Flatpak name, then unit id, then executable name. The
    // cgroup text is read first but added second, and that order decides which candidate the
    // search prefers.
    if (const auto info = processes_.flatpakInfo(pid)) {
        if (const auto name = FlatpakInfo::applicationName(*info)) add(*name);
    }
    // A Flatpak's own unit names the same application id; a desktop's names the desktop file.
    if (unit) add(unit->appId);
    if (const auto path = processes_.executablePath(pid)) {
        const auto slash = path->rfind('/');
        // Only the file name counts: "/usr/lib/app/app-bin" becomes "app-bin", and a path with no
        // slash is used whole.
        add(slash == std::string::npos ? *path : path->substr(slash + 1));
    }
    return identities;
}

std::string ProcessIdentityResolver::resolve(std::int32_t pid,
                                             const std::vector<std::string>& reported) const {
    Search search(isKnown_);
    for (const auto& identity : reported) {
        if (search.offer(identity)) return std::move(search).result();
    }
    std::int32_t current = pid;
    // Level 0 is the process itself and levels 1 to kMaxParentLevels are its ancestors, so at most
    // five processes are examined.
    for (int level = 0; level <= kMaxParentLevels; ++level) {
        if (level > 0) {
            const auto parent = processes_.parentPid(current);
            // Stops on a failed read, on a parent of 1 or lower, or when a process names itself as
            // parent, which would otherwise repeat the same process.
            if (!parent || *parent <= 1 || *parent == current) break;
            current = *parent;
        }
        for (const auto& identity : ownIdentities(current)) {
            if (search.offer(identity)) return std::move(search).result();
        }
    }
    // No known identifier was found anywhere, so this returns the first unknown candidate seen, or
    // an empty string when every candidate was empty.
    return std::move(search).result();
}

}  // namespace quorel
