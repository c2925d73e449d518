#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_monitor/process_table.h"

namespace quorel {

// Finds the application an audio process belongs to. Helper processes (a browser's audio
// service, a chat application's sound helper) rarely name their application themselves, so the
// search goes on until it meets an identifier the meeting catalogue knows:
//   1. what the stream reported to the sound server (portal or Flatpak app id, application.id,
//      else the binary name), in the order given;
//   2. the process itself: its Flatpak application id, the desktop-file id of the systemd unit
//      the desktop started it in, its executable's name;
//   3. the same for up to four parent processes.
// The first known identifier wins; when none is known, the first non-empty one found stands in
// (the catalogue then ignores it). Failed reads only narrow the search.
class ProcessIdentityResolver {
  public:
    using IsKnown = std::function<bool(std::string_view identity)>;
    static constexpr int kMaxParentLevels = 4;

    // `processes` must outlive the resolver.
    ProcessIdentityResolver(const ProcessTable& processes, IsKnown isKnown);

    // The identifier to attribute `pid` to; empty when nothing at all was found.
    std::string resolve(std::int32_t pid, const std::vector<std::string>& reported) const;

    // What one process says about itself, most specific first, without empty entries or repeats.
    std::vector<std::string> ownIdentities(std::int32_t pid) const;

    const ProcessTable& processes() const { return processes_; }

  private:
    const ProcessTable& processes_;
    IsKnown isKnown_;
};

}  // namespace quorel
