#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorel {

// One process that currently runs audio, as the meeting monitor saw it.
//
// `appID` is the identity of the application that owns the process. On Linux that is the
// Flatpak app id ("us.zoom.Zoom"), else the desktop-file id ("google-chrome"), else the
// executable's file name ("zoom"); reverse-DNS bundle identifiers of other platforms
// ("us.zoom.xos") are understood as well. MeetingCatalog matches it case-insensitively after
// trimming white space.
struct AudioProcessSnapshot {
    std::int32_t pid = 0;
    std::string appID;
    bool isRunningInput = false;                // the process is capturing audio (microphone)
    bool isRunningOutput = false;               // the process is playing audio
    std::optional<std::string> executablePath;  // full path of its executable, when readable

    bool operator==(const AudioProcessSnapshot&) const = default;
};

}  // namespace quorel
