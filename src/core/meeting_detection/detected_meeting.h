#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// A meeting application that is, or may become, the meeting being recorded.
struct DetectedMeeting {
    // A desktop meeting application, or a call inside a web browser. The raw texts are
    // "nativeApp" and "browserCall".
    enum class Kind { nativeApp, browserCall };

    std::string family;   // family key of the catalogue rule ("zoom"); one per application
    std::string appName;  // display name ("Zoom")
    std::string appID;    // application identifier of the family's representative process
    Kind kind = Kind::nativeApp;

    bool operator==(const DetectedMeeting&) const = default;

    static std::string_view toString(Kind kind);
    static std::optional<Kind> kindFromString(std::string_view text);
};

}  // namespace quorel
